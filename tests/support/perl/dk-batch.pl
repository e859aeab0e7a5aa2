#!/usr/bin/perl
# Signs and verifies many message files in one run of Mail::DKIM, as dk-sign.pl and
# dk-verify.pl do one at a time. JOBFILE holds one job a line, fields split by tabs:
#   sign KEYFILE SELECTOR simple|nofws all|none MESSAGEFILE OUTFILE [DOMAIN]
#     writes the DomainKey-Signature header, ended by CR LF, to OUTFILE; prints "ok"
#     (or "error", a tab and the reason)
#   verify MESSAGEFILE
#     prints the result (pass, fail, invalid, none, temperror), a tab and its detail
# One output line per job, in the order of the jobs.
# Usage: dk-batch.pl JOBFILE
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use DkHelper;

die "usage: dk-batch.pl JOBFILE\n" unless @ARGV == 1;
$| = 1;

sub sign_job {
    my ($keyfile, $selector, $method, $hmode, $msgfile, $outfile, $domain) = @_;
    my $header = DkHelper::sign_file($keyfile, $selector, $method, $hmode, $msgfile, $domain);
    open(my $out, ">:raw", $outfile) or die "cannot write $outfile: $!\n";
    print $out $header, "\r\n";
    close($out);
    return "ok";
}

open(my $jobs, "<", $ARGV[0]) or die "cannot open $ARGV[0]: $!\n";
while (my $line = <$jobs>) {
    chomp $line;
    my ($kind, @args) = split /\t/, $line, -1;
    my $answer = eval {
        local $SIG{__WARN__} = sub { };
        $kind eq "sign" ? sign_job(@args) : DkHelper::verify_file(@args);
    };
    if (!defined $answer) {
        my $why = $@;
        $why =~ s/[\r\n\t]+/ /g;
        $answer = "error\t" . $why;
    }
    print $answer, "\n";
}
close($jobs);
