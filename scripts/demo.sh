#!/usr/bin/env bash
# The demonstration office: a program folder of its own, with its own database, engine settings,
# certificate and user stores, whose city is a local citysim. Used by `make run` and by the
# end-to-end tests, so both see the same office.
#
#   demo.sh preparar PASTA_PROGRAMA PASTA_DEMO   prepares the office once (a prepared one is kept)
#   demo.sh abrir PASTA_DEMO [ARGUMENTOS...]     the city, then Notavia at its login, then stops the city
#   demo.sh importar PASTA_DEMO ARQUIVO.txt      the city, then the unattended import of one RPS file
#   demo.sh cidade PASTA_DEMO                    starts the city and routes the office to it (prints its pid)
#   demo.sh modelo PASTA_DEMO abrasf1|abrasf2|nacional
#                                                the model of the office's city from then on: ABRASF 1.00
#                                                (as prepared), ABRASF 2.x or the national service, the
#                                                last two with substitution of issued notes
#
# While the office is open, the notes it issues are mailed to their takers through a local mail
# server, whose messages are kept as files in PASTA_DEMO/correio/new/.
set -euo pipefail

readonly DEMO_USER=ADMIN
readonly DEMO_PASSWORD=demo
readonly DEMO_CNPJ=12345678000195
readonly DEMO_CITY=PIRACICABA
readonly CERT_PASSWORD=demonstracao
readonly MARKER=.escritorio-demonstracao
readonly MODEL_FILE=.modelo-cidade

die() {
    echo "$*" >&2
    exit 1
}

# The office's own stores: the demonstration certificate and the remembered user stay inside it.
office_env() {
    export XDG_CONFIG_HOME="$1/config"
    export XDG_DATA_HOME="$1/dados"
}

# A copy of the program folder; the program's own database and settings stay where they are.
copy_program() {
    local bin=$1 demo=$2
    mkdir -p "$demo"
    (cd "$bin" && find . -mindepth 1 -maxdepth 1 \
        ! -name connection.ini ! -name '*.fdb' ! -name '*.gbk' ! -name Notavia.INI ! -name Log \
        ! -name nfseConfig.ini ! -name nfseServidoresProd.ini ! -name "$MARKER" ! -name "$MODEL_FILE" -print0) |
        while IFS= read -r -d '' entry; do
            cp -a "$bin/$entry" "$demo/"
        done
}

# A self-signed A1 certificate of the provider, installed in the office's store.
make_certificate() {
    local demo=$1 folder="$1/certificado"
    mkdir -p "$folder"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 \
        -subj "/C=BR/O=Escritorio Modelo/CN=ESCRITORIO MODELO SERVICOS LTDA:$DEMO_CNPJ" \
        -keyout "$folder/chave.pem" -out "$folder/certificado.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$folder/chave.pem" -in "$folder/certificado.pem" \
        -passout "pass:$CERT_PASSWORD" -out "$folder/escritorio-modelo.pfx"
    rm -f "$folder/chave.pem"
    echo "$CERT_PASSWORD" | "$demo/nfse" --pasta "$demo" cert import "$folder/escritorio-modelo.pfx" >/dev/null
}

# The installed certificate's name as the engine lists it (the first column of `nfse cert list`).
certificate_name() {
    "$1/nfse" --pasta "$1" cert list | head -n 1 | sed 's/ *|.*//'
}

# The model of the office's city that `modelo` chose; the prepared office's is ABRASF 1.00.
city_model() {
    cat "$1/$MODEL_FILE" 2>/dev/null || echo abrasf1
}

# The city's section of the engine settings for a model. The national service is reached through
# the provider's route (the issuer configuration's check box), with the DPS series the desktop's
# letters cannot give.
write_city_section() {
    local demo=$1 model=$2 section
    case "$model" in
        abrasf2) section='CollectionName=Abrasf21' ;;
        nacional) section=$'CollectionName=ABRASF\nGerarAssinaturaRps=0\nSerieDPS=1' ;;
        *) section=$'CollectionName=ABRASF\nGerarAssinaturaRps=0' ;;
    esac
    awk -v city="$DEMO_CITY" '
        /^\[/ { skip = (toupper($0) == "[" city "]") }
        !skip { lines[++n] = $0 }
        END {
            # Without the blank lines the removed section left, so that switching often adds none.
            while (n > 0 && lines[n] ~ /^[ \t\r]*$/) n--
            for (i = 1; i <= n; i++) print lines[i]
        }' "$demo/nfseLocais.ini" > "$demo/nfseLocais.ini.novo"
    printf '\n[%s]\n%s\n' "$DEMO_CITY" "$section" >> "$demo/nfseLocais.ini.novo"
    mv "$demo/nfseLocais.ini.novo" "$demo/nfseLocais.ini"
}

# One of the program's own cities, routed to the ABRASF collection; its address is the city's
# of this run (written by `cidade`). Production: the city is local, and only production stores
# the note in the row.
write_engine_settings() {
    local demo=$1
    write_city_section "$demo" abrasf1
    printf '[NFSE]\nCIDADE=%s\nAmbiente=1\nNomeCertificado=%s\nValidarEsquema=1\n' \
        "$DEMO_CITY" "$(certificate_name "$demo")" > "$demo/nfseConfig.ini"
    printf '[%s]\nNFSe=http://127.0.0.1:9/nfse\n' "$DEMO_CITY" > "$demo/nfseServidoresProd.ini"
}

preparar() {
    local bin demo
    bin=$(cd "$1" && pwd)
    mkdir -p "$2"
    demo=$(cd "$2" && pwd)
    if [ -f "$demo/$MARKER" ]; then
        echo "Escritório de demonstração já preparado em $demo (mantido como está)."
        return 0
    fi
    if [ -e "$demo/connection.ini" ] || [ -e "$demo/notavia.fdb" ]; then
        die "$demo já tem um banco ou um connection.ini que não são da demonstração; nada foi alterado."
    fi
    echo "Preparando o escritório de demonstração em $demo ..."
    copy_program "$bin" "$demo"
    office_env "$demo"
    mkdir -p "$XDG_CONFIG_HOME/Brevant" "$XDG_DATA_HOME" "$demo/Log"
    "$demo/notavia-db" create "$demo/notavia.fdb" >/dev/null
    "$demo/notavia-db" grant "$demo/notavia.fdb" "$DEMO_USER" >/dev/null
    "$demo/notavia-demo" "$demo/notavia.fdb" "$DEMO_PASSWORD" "$DEMO_CNPJ" >/dev/null
    make_certificate "$demo"
    write_engine_settings "$demo"
    # ADMIN scrambled (each letter one code up) for the unattended import, which sends by itself.
    printf '[CONNECTION]\nDATABASENAME=%s\n\n[AUTOLOGIN]\nUSER=BENJO\nENVIOAUTOMATICO=1\n' \
        "$demo/notavia.fdb" > "$demo/connection.ini"
    printf '[Software\\Brevant\\Servers]\nUSER=%s\nREMEMBER=True\n' "$DEMO_USER" \
        > "$XDG_CONFIG_HOME/Brevant/registry.ini"
    date -u +%Y-%m-%dT%H:%M:%SZ > "$demo/$MARKER"
    echo "Pronto: prestador Escritório Modelo Serviços Ltda (CNPJ $DEMO_CNPJ, Piracicaba/SP), três RPS"
    echo "deste mês, certificado de teste instalado, usuário $DEMO_USER com a senha: $DEMO_PASSWORD"
}

# Starts citysim as the city of the office on a free loopback port, with its own log, and points
# the office's production address at it. Prints the pid.
cidade() {
    local demo=$1 log="$1/Log/citysim.log" url=""
    mkdir -p "$demo/Log"
    local -a model
    case "$(city_model "$demo")" in
        abrasf2) model=(--abrasf2 "$demo/NFSe/Engine/Esquemas/Abrasf21/nfse.xsd") ;;
        nacional) model=(--nacional "$demo/NFSe/Engine/Esquemas/Nacional/dps.xsd" --path /nfse) ;;
        *) model=(--abrasf100 "$demo/NFSe/Engine/Esquemas/ABRASF/") ;;
    esac
    "$demo/citysim" --host 127.0.0.1 --port 0 "${model[@]}" > "$log" 2>&1 &
    local pid=$!
    for _ in $(seq 100); do
        url=$(grep -o -m 1 'http://127\.0\.0\.1:[0-9]*/nfse' "$log" 2>/dev/null || true)
        [ -n "$url" ] && break
        kill -0 "$pid" 2>/dev/null || die "citysim não iniciou; veja $log"
        sleep 0.1
    done
    [ -n "$url" ] || { kill "$pid"; die "citysim não respondeu; veja $log"; }
    printf '[%s]\nNFSe=%s\nSefinNacional=%s\n' "$DEMO_CITY" "$url" "$url" > "$demo/nfseServidoresProd.ini"
    echo "$pid"
}

modelo() {
    local demo=$1 model=$2 route=N
    [ -f "$demo/$MARKER" ] || die "$demo não é um escritório de demonstração; rode antes: $0 preparar"
    case "$model" in
        abrasf1 | abrasf2) ;;
        nacional) route=S ;;
        *) die "uso: $0 modelo PASTA_DEMO abrasf1|abrasf2|nacional" ;;
    esac
    write_city_section "$demo" "$model"
    "$demo/notavia-demo" rota "$demo/notavia.fdb" "$route" >/dev/null || die "a rota do prestador não foi gravada"
    echo "$model" > "$demo/$MODEL_FILE"
    echo "A prefeitura local de $demo segue agora o modelo $model."
}

# Starts a local mail server (Debian's aiosmtpd) on a free loopback port, keeping each message
# as a file in the office's correio/ folder, and points the office's provider at it. Prints the pid.
correio() {
    local demo=$1 log="$1/Log/correio.log" port
    mkdir -p "$demo/Log" "$demo/correio/cur" "$demo/correio/new" "$demo/correio/tmp"
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    /usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$port" -c aiosmtpd.handlers.Mailbox "$demo/correio" > "$log" 2>&1 &
    local pid=$!
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || die "o servidor de correio não iniciou; veja $log"
        sleep 0.1
    done
    "$demo/notavia-demo" correio "$demo/notavia.fdb" "$port" >&2 || { kill "$pid"; die "o correio não foi configurado"; }
    echo "$pid"
}

with_city() {
    local demo
    demo=$(cd "$1" && pwd)
    shift
    [ -f "$demo/$MARKER" ] || die "$demo não é um escritório de demonstração; rode antes: $0 preparar"
    office_env "$demo"
    city_pid=$(cidade "$demo")
    mail_pid=$(correio "$demo")
    # The city and the mail server end with the program, however the program ends.
    trap 'kill "$city_pid" "$mail_pid" 2>/dev/null || true' EXIT
    trap 'exit 130' INT TERM HUP
    echo "Prefeitura local (citysim) em $(sed -n 's/^NFSe=//p' "$demo/nfseServidoresProd.ini"); registro em $demo/Log/citysim.log"
    echo "Correio local: as NFS-e emitidas chegam ao tomador como arquivos em $demo/correio/new/"
    local status=0
    "$demo/Notavia" "$@" || status=$?
    return "$status"
}

case "${1:-}" in
    preparar) [ $# -eq 3 ] || die "uso: $0 preparar PASTA_PROGRAMA PASTA_DEMO"; preparar "$2" "$3" ;;
    abrir) [ $# -ge 2 ] || die "uso: $0 abrir PASTA_DEMO"; with_city "$2" "${@:3}" ;;
    importar)
        [ $# -eq 3 ] || die "uso: $0 importar PASTA_DEMO ARQUIVO.txt"
        file=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
        # Without a screen the batch window runs offscreen: the import needs nobody at it.
        if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
            export QT_QPA_PLATFORM=offscreen
        fi
        status=0
        with_city "$2" "$file" || status=$?
        ret="${file%.*}.RET"
        [ -f "$ret" ] && { echo "Resposta em $ret:"; tr -d '\r' < "$ret"; }
        exit "$status"
        ;;
    cidade) [ $# -eq 2 ] || die "uso: $0 cidade PASTA_DEMO"; cidade "$(cd "$2" && pwd)" ;;
    modelo) [ $# -eq 3 ] || die "uso: $0 modelo PASTA_DEMO abrasf1|abrasf2|nacional"; modelo "$(cd "$2" && pwd)" "$3" ;;
    *) die "uso: $0 preparar|abrir|importar|cidade|modelo ..." ;;
esac
