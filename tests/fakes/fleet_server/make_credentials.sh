#!/usr/bin/env bash
# Test credentials of the fleet client and the fake fleet server, made with
# the openssl CLI (P-384 throughout):
#   kavo/fleet/{ca.der,client.der,client.key.der}  the client's folder (key owner-only)
#   ca.pem                      the authority
#   server.pem/.key             the default fleet server name, from the authority
#   wrong_name.pem/.key         another name, from the authority
#   expired.pem/.key            the default name, expired in 2020
#   foreign.pem/.key            the default name, from a foreign authority
#   make_credentials.sh FOLDER SERVER_NAME
set -euo pipefail
folder=${1:?usage: make_credentials.sh FOLDER SERVER_NAME}
name=${2:?usage: make_credentials.sh FOLDER SERVER_NAME}
mkdir -p "$folder/kavo/fleet"
cd "$folder"
umask 077

authority() { # name subject
    openssl ecparam -name secp384r1 -genkey -noout -out "$1.key" 2>/dev/null
    openssl req -x509 -new -key "$1.key" -sha384 -days 3650 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$1.pem"
}
leaf() { # out ca dns [extra x509 options...]
    local out=$1 ca=$2 dns=$3
    shift 3
    openssl ecparam -name secp384r1 -genkey -noout -out "$out.key.sec1" 2>/dev/null
    openssl pkcs8 -topk8 -nocrypt -in "$out.key.sec1" -out "$out.key"
    openssl req -new -key "$out.key" -subj "/CN=$dns" -out "$out.csr"
    printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,nonRepudiation\n' "$dns" > "$out.ext"
    openssl x509 -req -in "$out.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial -sha384 -extfile "$out.ext" \
        -out "$out.pem" "$@" 2>/dev/null
    rm -f "$out.key.sec1" "$out.csr" "$out.ext"
}

authority ca "Fleet test authority"
authority foreign_ca "Foreign test authority"
leaf server ca "$name" -days 3650
leaf wrong_name ca "other.kavo-zirodava.internal" -days 3650
leaf foreign foreign_ca "$name" -days 3650
leaf client ca "$name" -days 3650

# Expired: signed by the authority with dates in the past (openssl ca sets them).
openssl ecparam -name secp384r1 -genkey -noout -out expired.key.sec1 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in expired.key.sec1 -out expired.key
openssl req -new -key expired.key -subj "/CN=$name" -out expired.csr
mkdir -p ca_db && : > ca_db/index.txt && echo 01 > ca_db/serial
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
dir = ca_db
database = ca_db/index.txt
serial = ca_db/serial
new_certs_dir = ca_db
default_md = sha384
policy = any
copy_extensions = none
x509_extensions = leaf
[any]
commonName = supplied
[leaf]
subjectAltName = DNS:$name
basicConstraints = CA:FALSE
CNF
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem \
    -startdate 20200101000000Z -enddate 20200102000000Z -notext 2>/dev/null
rm -f expired.key.sec1 expired.csr

openssl x509 -in ca.pem -outform DER -out kavo/fleet/ca.der
openssl x509 -in client.pem -outform DER -out kavo/fleet/client.der
openssl pkcs8 -topk8 -nocrypt -in client.key -outform DER -out kavo/fleet/client.key.der
chmod 600 kavo/fleet/client.key.der
chmod 644 kavo/fleet/ca.der kavo/fleet/client.der *.pem
touch stamp
