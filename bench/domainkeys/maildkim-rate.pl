#!/usr/bin/perl
# Measures Mail::DKIM's DomainKeys signing rate: signs MESSAGEFILE repeatedly for about
# SECONDS seconds and prints "<signatures> <seconds>".
# Usage: maildkim-rate.pl KEYFILE simple|nofws MESSAGEFILE SECONDS
use strict;
use warnings;
use Mail::DKIM::Signer;
use Mail::DKIM::DkSignature;
use Time::HiRes qw(time);

my ($keyfile, $method, $msgfile, $seconds) = @ARGV;
my $message = do {
    open(my $fh, "<:raw", $msgfile) or die "cannot open $msgfile: $!\n";
    local $/;
    <$fh>;
};

my $count = 0;
my $start = time;
my $elapsed = 0;
while ($elapsed < $seconds || $count == 0) {
    my $signer = Mail::DKIM::Signer->new(
        KeyFile => $keyfile,
        Policy  => sub {
            my $s = shift;
            $s->add_signature(Mail::DKIM::DkSignature->new(
                Algorithm => "rsa-sha1", Method => $method, Headers => $s->headers,
                Domain => $s->message_sender->host, Selector => "sel"));
            return;
        });
    $signer->PRINT($message);
    $signer->CLOSE;
    die "no signature\n" unless $signer->signature;
    ++$count;
    $elapsed = time - $start;
}
printf "%d %.3f\n", $count, $elapsed;
