#!/usr/bin/env bash
# `make run`: prepares the demonstration office once (build/demo/, a program folder of its own
# whose city is a local citysim), then opens Notavia there at its login. The program folder
# build/bin/, with its own database and settings, is left as it is. Without a screen it says
# what it prepared and how to run the same flow from the command line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir=${1:-build}
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
bin="$build_dir/bin"
demo="$build_dir/demo"

bash "$root/scripts/demo.sh" preparar "$bin" "$demo"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat <<EOF

Sem tela disponível: o Notavia não foi aberto. O escritório de demonstração está em
$demo (usuário ADMIN, senha: demo).

O mesmo fluxo pela linha de comando (a prefeitura e o correio locais sobem e descem sozinhos):
  bash scripts/demo.sh importar $demo demo/RPS-exemplo.txt
emite a NFS-e do arquivo de exemplo e escreve demo/RPS-exemplo.RET (Resultado=1, número e
código de verificação); o PDF fica em $demo/NFSe/Engine/PadraoTx2/Lote100/
e a mensagem ao tomador, com o PDF e o XML, em $demo/correio/new/.
Numa sessão gráfica, make run abre o Notavia nesse escritório; o menu "Gerenciador de RPS"
lista os RPS do mês, e por ele se envia, se vê o PDF e se cancela uma NFS-e. Para substituir
uma NFS-e emitida, a prefeitura local passa a outro modelo antes de abrir o escritório:
  bash scripts/demo.sh modelo $demo abrasf2    # ou nacional; abrasf1 volta ao modelo inicial
EOF
    exit 0
fi
echo "Usuário ADMIN, senha: demo"
exec bash "$root/scripts/demo.sh" abrir "$demo" "${@:2}"
