#!/usr/bin/env bash
# The rule checker against a small tree of its own: clean, it passes; each kind of breach planted
# in turn makes it fail naming that rule, and removing the breach makes it pass again.
set -uo pipefail
source_dir=${1:?usage: check-rules-test.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
git init -q .
mkdir -p scripts platform engine/xml engine/base engine/crypto providers app framework/data tests/support
cp "$source_dir/scripts/check-rules.sh" "$source_dir/scripts/format.sh" scripts/
cp "$source_dir/.clang-format" .
printf '#pragma once\n\nnamespace platform {\n\nint Answer();\n\n} // namespace platform\n' >platform/TextRules.h
printf '#pragma once\n\nnamespace engine {\n\nint Base();\n\n} // namespace engine\n' >engine/base/Base.h
printf '#include "engine/base/Base.h"\n#include "platform/TextRules.h"\n\nint Use()\n{\n    return engine::Base();\n}\n' \
    >engine/xml/Good.cpp

failures=0
expect() {
    # $1 pass|fail, $2 text the output must hold (for fail), $3 case name
    local output status
    output=$(bash scripts/check-rules.sh 2>&1)
    status=$?
    if [ "$1" = pass ] && [ $status -ne 0 ]; then
        echo "FALHOU: $3: esperava aprovação, veio:"; echo "$output"; failures=$((failures + 1))
    elif [ "$1" = fail ] && { [ $status -eq 0 ] || ! grep -qF -- "$2" <<<"$output"; }; then
        echo "FALHOU: $3: esperava \"$2\", veio ($status):"; echo "$output"; failures=$((failures + 1))
    else
        echo "ok: $3"
    fi
}

plant() {
    # $1 file, $2 content, $3 expected text, $4 case name
    mkdir -p "$(dirname "$1")"
    printf '%b' "$2" >"$1"
    expect fail "$3" "$4"
    rm -f "$1"
    expect pass "" "$4, removido"
}

expect pass "" "árvore limpa"
plant engine/xml/Bad.cpp '#include "engine/crypto/XmlSigner.h"\n' \
    "engine/xml/Bad.cpp não pode incluir engine/crypto/XmlSigner.h" "xml incluindo crypto"
plant engine/xml/Bad.cpp '#include "engine/mvlNFSe.h"\n' \
    "engine/xml/Bad.cpp não pode incluir engine/mvlNFSe.h" "sub-biblioteca incluindo a raiz do engine"
plant engine/Bad.cpp '#include <QString>\n' "Qt numa pasta livre de Qt" "Qt no engine"
plant providers/Bad.cpp '#include "framework/data/CmDataSet.h"\n' \
    "providers/Bad.cpp não pode incluir framework/data/CmDataSet.h" "provedor incluindo o framework"
plant app/Bad.cpp '#include "tests/support/TestSupport.h"\n' \
    "app/Bad.cpp não pode incluir tests/support/TestSupport.h" "produção incluindo testes"
plant engine/newlayer/Bad.cpp '#include "platform/TextRules.h"\n' "pasta sem regra de inclusão" \
    "pasta nova do engine sem regra"
plant engine/base/Bad.cpp 'std::string ReplaceAll(std::string_view text)\n{\n    return {};\n}\n' \
    "auxiliar de texto definido fora de platform/TextRules" "cópia local de um auxiliar"
plant framework/data/Bad.cpp 'const char* const kPassword = "quartzite";\n' \
    "senha do administrador" "senha do administrador repetida"
plant engine/base/Bad.cpp 'void Free(int* p)\n{\n    delete p;\n}\n' "nenhuma expressão delete" "delete"
plant platform/Bad.cpp 'int  x=1;\n' "formatação" "formatação"

# A registry name is spelt in its row only: a second spelling in providers/ or engine/ fails naming
# its file and line; the name inside other text, or in tests, is no breach.
printf 'constexpr CollectionRow kRows[] = {\n    {.Name = "ZETA"},\n    {.Name = "Ze"},\n};\n' \
    >providers/CollectionTable.cpp
expect pass "" "linha de coleção no seu lugar"
printf 'const char* const kOutra = "prefixo ZETA e Ze";\n' >providers/Bad.cpp
mkdir -p tests/providers && printf 'const char* const kNome = "ZETA";\n' >tests/providers/ZetaTest.cpp
expect pass "" "nome dentro de outro texto ou num teste"
rm -f providers/Bad.cpp tests/providers/ZetaTest.cpp
plant providers/Bad.cpp 'int Tamanho()\n{\n    return sizeof("Ze");\n}\n' \
    "providers/Bad.cpp:3:" "nome do registro escrito de novo no provedor"
plant engine/xml/Bad.cpp 'const char* const kNome = "ZETA";\n' "engine/xml/Bad.cpp:1:" \
    "nome do registro escrito de novo no engine"
rm -f providers/CollectionTable.cpp

[ $failures -eq 0 ] || { echo "$failures caso(s) falharam."; exit 1; }
echo "todos os casos passaram."
