#!/usr/bin/perl
# Signs a message file with Mail::DKIM's DomainKeys signer and prints the
# DomainKey-Signature header, ended by CR LF, on standard output.
# Usage: dk-sign.pl KEYFILE SELECTOR simple|nofws all|none MESSAGEFILE [DOMAIN]
#   all: h= lists every header of the message; none: no h= tag.
#   DOMAIN: the d= value (default: the domain of the message's sender).
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use DkHelper;

die "usage: dk-sign.pl KEYFILE SELECTOR METHOD all|none MESSAGE [DOMAIN]\n" unless @ARGV >= 5;
print DkHelper::sign_file(@ARGV), "\r\n";
