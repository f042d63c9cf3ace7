#!/usr/bin/env bash
# Makes a deployment's configurator credentials with openssl: an ECDSA P-384
# authority, a server certificate for the configurator server name and one
# client certificate per operator station, all PEM.
#   make-configurator-certs.sh FOLDER [SERVER_NAME] [CLIENT_NAME...]
# FOLDER receives ca.pem (give it to every station), ca.key (keep it offline),
# server.pem/server.key (the streamer) and client.pem/client.key, or
# <name>.pem/<name>.key per client name given. SERVER_NAME defaults to
# kavo-configurator, the default of configurator_server_name in kavo.conf.
# Copy the streamer's files into its per-user data folder's "configurator"
# folder (or name them in kavo.conf), and likewise the operators'.
set -euo pipefail
folder=${1:?usage: make-configurator-certs.sh FOLDER [SERVER_NAME] [CLIENT_NAME...]}
server_name=${2:-kavo-configurator}
shift $(( $# >= 2 ? 2 : 1 ))
clients=("$@")
[ ${#clients[@]} -eq 0 ] && clients=(client)
days=${KAVO_CERT_DAYS:-825}

mkdir -p "$folder"
cd "$folder"
umask 077

openssl ecparam -name secp384r1 -genkey -noout -out ca.key
openssl req -x509 -new -key ca.key -sha384 -days "$days" -subj "/CN=Kavo configurator authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem

issue() { # name common_name extensions
    openssl ecparam -name secp384r1 -genkey -noout -out "$1.key.sec1"
    openssl pkcs8 -topk8 -nocrypt -in "$1.key.sec1" -out "$1.key"
    rm "$1.key.sec1"
    openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr"
    printf '%s\n' "$3" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -sha384 -days "$days" \
        -extfile "$1.ext" -out "$1.pem"
    rm "$1.csr" "$1.ext"
}

issue server "$server_name" "basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:$server_name"
for c in "${clients[@]}"; do
    issue "$c" "$c" "basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=clientAuth"
done
rm -f ca.srl
echo "configurator credentials written to $folder (keep ca.key offline)"
