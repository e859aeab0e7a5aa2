#!/usr/bin/perl
# Signs or verifies one message file with Mail::DKIM over and over for a number of
# seconds and prints how many times it did so. The DomainKeys signature is made the way
# the signing daemon makes it (rsa-sha1, nofws, every header listed).
# Usage: dkim-loop.pl sign KEYFILE SELECTOR MESSAGE SECONDS
#        dkim-loop.pl verify MESSAGE SECONDS
use strict;
use warnings;
use Time::HiRes qw(time);
use Mail::DKIM::Signer;
use Mail::DKIM::Verifier;
use Mail::DKIM::DkSignature;

my $mode = shift @ARGV;
my ($keyfile, $selector, $message, $seconds);
if ($mode eq "sign") {
    ($keyfile, $selector, $message, $seconds) = @ARGV;
} else {
    ($message, $seconds) = @ARGV;
}
open(my $fh, "<:raw", $message) or die "cannot open $message: $!\n";
my $text = do { local $/; <$fh> };
close($fh);

my $count = 0;
my $end = time() + $seconds;
while (time() < $end) {
    my $worker;
    if ($mode eq "sign") {
        $worker = Mail::DKIM::Signer->new(
            KeyFile => $keyfile,
            Policy  => sub {
                my $s = shift;
                $s->add_signature(Mail::DKIM::DkSignature->new(
                    Algorithm => "rsa-sha1", Method => "nofws", Headers => $s->headers,
                    Domain => $s->message_sender->host, Selector => $selector));
                return;
            });
    } else {
        $worker = Mail::DKIM::Verifier->new();
    }
    $worker->PRINT($text);
    $worker->CLOSE;
    if ($mode eq "sign") {
        die "no signature\n" unless $worker->signature;
    } else {
        die "verification: " . $worker->result . "\n" unless $worker->result eq "pass";
    }
    $count++;
}
print "$count\n";
