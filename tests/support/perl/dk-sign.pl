#!/usr/bin/perl
# Signs a message file with Mail::DKIM's DomainKeys signer and prints the
# DomainKey-Signature header, ended by CR LF, on standard output.
# Usage: dk-sign.pl KEYFILE SELECTOR simple|nofws all|none MESSAGEFILE [DOMAIN]
#   all: h= lists every header of the message; none: no h= tag.
#   DOMAIN: the d= value (default: the domain of the message's sender).
use strict;
use warnings;
use Mail::DKIM::Signer;
use Mail::DKIM::DkSignature;

die "usage: dk-sign.pl KEYFILE SELECTOR METHOD all|none MESSAGE [DOMAIN]\n" unless @ARGV >= 5;
my ($keyfile, $selector, $method, $hmode, $msgfile, $domain) = @ARGV;

my $signer = Mail::DKIM::Signer->new(
    KeyFile => $keyfile,
    Policy  => sub {
        my $s = shift;
        my %args = (
            Algorithm => "rsa-sha1",
            Method    => $method,
            Domain    => defined $domain ? $domain : $s->message_sender->host,
            Selector  => $selector,
        );
        $args{Headers} = $s->headers if $hmode eq "all";
        $s->add_signature(Mail::DKIM::DkSignature->new(%args));
        return;
    });

open(my $fh, "<:raw", $msgfile) or die "cannot open $msgfile: $!\n";
my $buf;
while (read($fh, $buf, 65536)) {
    $signer->PRINT($buf);
}
close($fh);
$signer->CLOSE;
my $sig = $signer->signature or die "no signature made\n";
print $sig->as_string, "\r\n";
