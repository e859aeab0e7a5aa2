#!/usr/bin/perl
# Verifies the DomainKeys signature of a message file with Mail::DKIM and prints one line:
# the result (pass, fail, invalid, none, temperror), a tab, and the result's detail.
# Usage: dk-verify.pl MESSAGEFILE
use strict;
use warnings;
use Mail::DKIM::Verifier;

die "usage: dk-verify.pl MESSAGE\n" unless @ARGV == 1;
my $verifier = Mail::DKIM::Verifier->new();
open(my $fh, "<:raw", $ARGV[0]) or die "cannot open $ARGV[0]: $!\n";
my $buf;
while (read($fh, $buf, 65536)) {
    $verifier->PRINT($buf);
}
close($fh);
$verifier->CLOSE;
my $detail = $verifier->result_detail;
$detail = "" unless defined $detail;
$detail =~ s/[\r\n\t]+/ /g;
print $verifier->result, "\t", $detail, "\n";
