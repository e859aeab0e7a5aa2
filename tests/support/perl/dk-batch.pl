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
use Mail::DKIM::Signer;
use Mail::DKIM::DkSignature;
use Mail::DKIM::Verifier;

die "usage: dk-batch.pl JOBFILE\n" unless @ARGV == 1;
$| = 1;

sub feed {
    my ($engine, $file) = @_;
    open(my $fh, "<:raw", $file) or die "cannot open $file: $!\n";
    my $buf;
    while (read($fh, $buf, 65536)) {
        $engine->PRINT($buf);
    }
    close($fh);
    $engine->CLOSE;
}

sub sign_job {
    my ($keyfile, $selector, $method, $hmode, $msgfile, $outfile, $domain) = @_;
    $domain = undef if defined $domain && $domain eq "";
    my $signer = Mail::DKIM::Signer->new(
        KeyFile => $keyfile,
        Policy  => sub {
            my $s = shift;
            my $sender = $s->message_sender;
            my %args = (
                Algorithm => "rsa-sha1",
                Method    => $method,
                Domain    => defined $domain ? $domain : ($sender ? $sender->host : undef),
                Selector  => $selector,
            );
            $args{Headers} = $s->headers if $hmode eq "all";
            $s->add_signature(Mail::DKIM::DkSignature->new(%args));
            return;
        });
    feed($signer, $msgfile);
    my $sig = $signer->signature or die "no signature made\n";
    open(my $out, ">:raw", $outfile) or die "cannot write $outfile: $!\n";
    print $out $sig->as_string, "\r\n";
    close($out);
    return "ok";
}

sub verify_job {
    my ($msgfile) = @_;
    my $verifier = Mail::DKIM::Verifier->new();
    feed($verifier, $msgfile);
    my $detail = $verifier->result_detail;
    $detail = "" unless defined $detail;
    $detail =~ s/[\r\n\t]+/ /g;
    return $verifier->result . "\t" . $detail;
}

open(my $jobs, "<", $ARGV[0]) or die "cannot open $ARGV[0]: $!\n";
while (my $line = <$jobs>) {
    chomp $line;
    my ($kind, @args) = split /\t/, $line, -1;
    my $answer = eval {
        local $SIG{__WARN__} = sub { };
        $kind eq "sign" ? sign_job(@args) : verify_job(@args);
    };
    if (!defined $answer) {
        my $why = $@;
        $why =~ s/[\r\n\t]+/ /g;
        $answer = "error\t" . $why;
    }
    print $answer, "\n";
}
close($jobs);
