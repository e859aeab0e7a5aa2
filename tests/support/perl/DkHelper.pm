# What the Mail::DKIM helper scripts share: feeding a message file to a signer or verifier,
# a DomainKeys signature of a file, and the verdict on a file.
package DkHelper;
use strict;
use warnings;
use Mail::DKIM::Signer;
use Mail::DKIM::DkSignature;
use Mail::DKIM::Verifier;
use Net::DNS::RR::TXT;

# Mail::DKIM gives a key lookup 10 seconds; on a loaded machine a lookup at the local test
# server, with the record classes it loads on the way, can take longer, and a class whose
# loading that limit breaks off is then read as an unknown type. The TXT class is loaded
# here, and a lookup may take as long as the test itself may.
$Mail::DKIM::DNS::TIMEOUT = 120;

# Feeds the file to the signer or verifier in blocks of 64 KiB, then closes it.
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

# The DomainKey-Signature header (without line end) of the file: method simple or nofws,
# h= listing the headers Mail::DKIM signs ("all") or no h= ("none"), d= the given domain
# or the sender's. Dies when no signature is made.
sub sign_file {
    my ($keyfile, $selector, $method, $hmode, $msgfile, $domain) = @_;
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
    return $sig->as_string;
}

# "result<TAB>detail" of the file's DomainKeys signature, on one line.
sub verify_file {
    my ($msgfile) = @_;
    my $verifier = Mail::DKIM::Verifier->new();
    feed($verifier, $msgfile);
    my $detail = $verifier->result_detail;
    $detail = "" unless defined $detail;
    $detail =~ s/[\r\n\t]+/ /g;
    return $verifier->result . "\t" . $detail;
}

1;
