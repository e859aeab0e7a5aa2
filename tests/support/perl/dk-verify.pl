#!/usr/bin/perl
# Verifies the DomainKeys signature of a message file with Mail::DKIM and prints one line:
# the result (pass, fail, invalid, none, temperror), a tab, and the result's detail.
# Usage: dk-verify.pl MESSAGEFILE
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use DkHelper;

die "usage: dk-verify.pl MESSAGE\n" unless @ARGV == 1;
print DkHelper::verify_file($ARGV[0]), "\n";
