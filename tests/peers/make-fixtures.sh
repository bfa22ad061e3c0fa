#!/usr/bin/env bash
# Makes the peer fixtures of this folder with the peers' own export: khard
# (show --format vcard) and abook (--convert to vcard and csv). Both run with
# HOME and XDG_CONFIG_HOME in a temporary folder, never on the user's books.
# Run from anywhere: bash tests/peers/make-fixtures.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_CONFIG_HOME/khard" "$work/vdir"
cat > "$XDG_CONFIG_HOME/khard/khard.conf" <<CONF
[addressbooks]
[[book]]
path = $work/vdir
[general]
default_action = list
editor = /bin/true
merge_editor = /bin/true
[vcard]
preferred_version = 3.0
CONF

# khard: three people, typed in as khard's own yaml template.
khard new -a book <<'YAML' >/dev/null
First name : John
Last name  : Smith
Nickname : JSMITH
Phone :
    home : 555-0100
    cell : 555-0199
Address :
    home :
        Street   : 12 Elm Street
        Extended : Apt 4
        Code     : 97477
        City     : Springfield
        Region   : OR
Note : Met at the fair; likes chess, go
YAML
khard new -a book <<'YAML' >/dev/null
First name : Zoë
Last name  : Müller
Phone :
    work : +49 30 1234567
Address :
    work :
        Street   : Hauptstraße 5
        Code     : 10115
        City     : Berlin
YAML
khard new -a book <<'YAML' >/dev/null
Formatted name : Acme Widgets, Inc.
Organisation : Acme Widgets
Phone :
    work : 800-555-0000
Note : a note long enough to be folded by the writer of the card, which khard does at seventy-five octets
YAML
: > "$here/khard.vcf"
for uid in $(khard list --parsable | cut -f1 | sort); do
    khard show --format vcard "uid:$uid" >> "$here/khard.vcf"
done

# abook: its own address book file, converted by abook itself (which never
# writes over a file).
rm -f "$here"/abook*
cat > "$work/addressbook" <<'ABOOK'
[format]
program=abook
version=0.6.1

[0]
name=Smith, John
email=john@example.org
address=12 Elm Street
address2=Apt 4
city=Springfield
state=OR
zip=97477
phone=555-0100
mobile=555-0199
nick=JSMITH
notes=Met at the fair; likes chess, go

[1]
name=Zoë Müller
address=Hauptstraße 5
city=Berlin
zip=10115
workphone=+49 30 1234567

[2]
name=Acme Widgets, Inc.
workphone=800-555-0000
notes=a firm
ABOOK
abook --datafile "$work/addressbook" --convert --informat abook --outformat vcard \
    --infile "$work/addressbook" --outfile "$here/abook.vcf"
# (abook 0.6.1's "allcsv" output crashes; its "csv" has no header row.)
abook --datafile "$work/addressbook" --convert --informat abook --outformat csv \
    --infile "$work/addressbook" --outfile "$here/abook.csv"
