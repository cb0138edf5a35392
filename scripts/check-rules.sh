#!/usr/bin/env bash
# The house rules that a machine can check, run before every build of `make test` so that a breach
# fails in seconds: which folder may include which, one home for each shared helper and constant,
# C handles freed only in their deleters, the pinned formatter. Each breach is printed with its file
# and line; the exit status is the number of rules broken (capped at 100).
#
# Usage: scripts/check-rules.sh [--no-format]
set -uo pipefail
cd "$(dirname "$0")/.."

check_format=1
[ "${1:-}" = "--no-format" ] && check_format=0

broken=0
breach() {
    # $1 the rule, stdin the offending lines; called as `breach "…" < <(…)` so that the count
    # survives (a pipeline would run it in a subshell).
    local lines
    lines=$(cat)
    if [ -n "$lines" ]; then
        echo "REGRA VIOLADA: $1" >&2
        printf '%s\n' "$lines" | sed 's/^/    /' >&2
        broken=$((broken + 1))
    fi
}

# Every C++ file of the tree, tracked or new (ignored build folders excluded).
sources() {
    git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | while read -r f; do
        [ -f "$f" ] && printf '%s\n' "$f"
    done
}
mapfile -t files < <(sources)
if [ ${#files[@]} -eq 0 ]; then
    echo "check-rules: nenhum arquivo C++ encontrado (rode dentro do repositório)." >&2
    exit 1
fi
production=()
for f in "${files[@]}"; do
    case "$f" in tests/* | bench/*) ;; *) production+=("$f") ;; esac
done

# 1. The include matrix. Each production folder lists the folders of ours it may include; the
# first pattern that matches a file decides. Qt-free folders may not include Qt either. A folder
# under engine/ that is not listed is a breach: a new engine library declares its arrows here.
include_matrix() {
    awk '
    function allowed(file,    z) {
        if (file ~ /^platform\//)            return "platform/ QTFREE"
        if (file ~ /^engine\/base\//)        return "platform/ engine/base/ QTFREE"
        if (file ~ /^engine\/config\//)      return "platform/ engine/base/ engine/config/ QTFREE"
        if (file ~ /^engine\/xml\//)         return "platform/ engine/base/ engine/xml/ QTFREE"
        if (file ~ /^engine\/crypto\//)      return "platform/ engine/base/ engine/xml/ engine/crypto/ QTFREE"
        if (file ~ /^engine\/transport\//)   return "platform/ engine/base/ engine/crypto/ engine/transport/ QTFREE"
        if (file ~ /^engine\/datasets\//)    return "platform/ engine/base/ engine/xml/ engine/datasets/ QTFREE"
        if (file ~ /^engine\/answers\//)     return "platform/ engine/ QTFREE ABOVEROOT"
        if (file ~ /^engine\/[^\/]+\//)      return "UNDECLARED"
        if (file ~ /^engine\//)              return "platform/ engine/ QTFREE"
        if (file ~ /^providers\//)           return "platform/ engine/ providers/ QTFREE"
        if (file ~ /^tools\/nfse\//)         return "platform/ engine/ providers/ QTFREE"
        if (file ~ /^tools\/citysim\//)      return "platform/ engine/ providers/ tools/citysim/ QTFREE"
        if (file ~ /^tools\/notavia-db\//)   return "platform/ framework/data/ framework/schema/"
        if (file ~ /^tools\/notavia-demo\//) return "platform/ framework/data/"
        if (file ~ /^framework\/data\//)     return "platform/ framework/data/"
        if (file ~ /^framework\/controls\//) return "platform/ framework/data/ framework/controls/"
        if (file ~ /^framework\/forms\//)    return "platform/ framework/data/ framework/controls/ framework/forms/"
        if (file ~ /^framework\/schema\//)   return "platform/ framework/data/ framework/forms/ framework/schema/"
        if (file ~ /^print\//)               return "platform/ print/"
        if (file ~ /^transmission\//)        return "platform/ engine/ providers/ print/ framework/data/ transmission/"
        if (file ~ /^app\//)                 return "platform/ engine/config/ framework/ transmission/NotaviaNFSeExports.h app/"
        return "UNDECLARED"
    }
    {
        split($0, parts, ":")
        file = parts[1]; line = parts[2]
        text = substr($0, length(file) + length(line) + 3)
        rule = allowed(file)
        if (rule == "UNDECLARED") {
            if (!(file in undeclared)) print file ": pasta sem regra de inclusão em scripts/check-rules.sh"
            undeclared[file] = 1
            next
        }
        if (text ~ /#[ \t]*include[ \t]*<Q/ && rule ~ /QTFREE/) { print file ":" line ": Qt numa pasta livre de Qt: " text; next }
        if (match(text, /"[^"]+"/) == 0) next
        target = substr(text, RSTART + 1, RLENGTH - 2)
        if (target !~ /\//) next
        if (target ~ /^\.\.\//) { print file ":" line ": inclusão relativa com ../: " text; next }
        n = split(rule, prefixes, " ")
        ok = 0
        for (i = 1; i <= n; i++) if (prefixes[i] !~ /^[A-Z]+$/ && index(target, prefixes[i]) == 1) ok = 1
        # A sub-library of the engine never reaches up to the component at the engine root.
        # (The answer reader is the one library that stands above it.)
        if (ok && rule !~ /ABOVEROOT/ && file ~ /^engine\/[^\/]+\// && target ~ /^engine\/[^\/]+\.h$/) ok = 0
        if (!ok) print file ":" line ": " file " não pode incluir " target
    }'
}
breach "camadas: cada pasta inclui só as pastas abaixo dela (e nada de tests/ no código de produção)" < <(
printf '%s\0' "${production[@]}" | xargs -0 grep -nHE '^[[:space:]]*#[[:space:]]*include' | include_matrix
)

# Tests and benchmarks may include anything of ours, but nobody climbs with ../.
breach "inclusões partem da raiz do repositório, nunca de ../" < <(
printf '%s\0' "${files[@]}" | xargs -0 grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\./'
)

# The libraries free of Qt link none of it either.
breach "engine, providers, platform e nfse não ligam Qt" < <(
grep -nH 'Qt6::' platform/CMakeLists.txt providers/CMakeLists.txt tools/nfse/CMakeLists.txt \
    $(git ls-files -- 'engine/*CMakeLists.txt') 2>/dev/null
)

# 2. One home for each shared helper: the text helpers live in platform/TextRules, the
# administrator's credentials and the default transaction parameters in FrameworkConstants.h.
helpers='ReplaceAll|ReplaceIgnoringCase|ContainsIgnoringCase|Lower|Upper|LowerAscii|UpperAscii|ToLower|ToUpper|FoldCase|SplitLines|Utf8|Trim|TrimLeft|TrimRight|DigitsOnly|CityKey|EqualsIgnoreCase'
breach "auxiliar de texto definido fora de platform/TextRules (use o de lá)" < <(
printf '%s\0' "${files[@]}" | xargs -0 grep -nHE \
    "^[[:space:]]*(static[[:space:]]+|inline[[:space:]]+)*(std::string|std::string_view|QString|bool|std::vector<std::string>)[[:space:]]+(${helpers})[[:space:]]*\([^;]*$" |
    grep -vE '^platform/TextRules\.(h|cpp):'
)

breach "senha do administrador e parâmetros de transação só em framework/data/FrameworkConstants.h" < <(
printf '%s\0' "${production[@]}" | xargs -0 grep -nHE 'quartzite|\{"read_committed", *"rec_version", *"nowait"\}' |
    grep -v '^framework/data/FrameworkConstants\.h:'
)

breach "um só cursor de espera: framework::ShowWaitCursor (framework/forms/MessageBox.cpp)" < <(
    printf '%s\0' "${production[@]}" | xargs -0 grep -nHE 'setOverrideCursor|restoreOverrideCursor' |
        grep -v '^framework/forms/MessageBox\.cpp:'
)

# Tests read an exception's message through gmock's ThrowsMessage, not a try/catch helper of their own.
breach "testes usam testing::ThrowsMessage em vez de um auxiliar próprio" < <(
    printf '%s\0' "${files[@]}" | xargs -0 grep -nHE '^[[:space:]]*std::string[[:space:]]+(MessageOf|ErrorOf|WhatOf)[[:space:]]*\('
)

# 3. Ownership: C library headers only in the one handles header of each library, their free
# functions only inside the deleters, no delete expression, no string-based connect.
breach "cabeçalhos de bibliotecas C só em arquivos .cpp e no cabeçalho de handles de cada biblioteca" < <(
printf '%s\0' "${production[@]}" | xargs -0 grep -nHE '#include <(libxml|libxslt|xmlsec|curl|openssl|firebird|zip\.h)' |
    grep -E '^[^:]+\.h:' | grep -vE '^[^:]*Handles\.h:'
)

frees='xmlFreeDoc|xmlXPathFreeContext|xmlXPathFreeObject|xmlSchemaFree|xmlSchemaFreeValidCtxt|xmlSchemaFreeParserCtxt|xsltFreeStylesheet|xmlFreeParserCtxt|curl_easy_cleanup|curl_slist_free_all|curl_mime_free|EVP_PKEY_free|X509_free|PKCS12_free|EVP_MD_CTX_free|xmlSecDSigCtxDestroy|xmlSecKeyDestroy|zip_discard|zip_source_free'
breach "funções de liberação de handles C só dentro do deleter (arquivos *Handles)" < <(
printf '%s\0' "${production[@]}" | xargs -0 grep -nHwE "$frees" |
    grep -vE '^[^:]*Handles\.(h|cpp):'
)

breach "nenhuma expressão delete: use std::unique_ptr" < <(
printf '%s\0' "${files[@]}" | xargs -0 grep -nHE '(^[[:space:]]*|[=;{(,][[:space:]]*|return[[:space:]]+)delete[[:space:]]*(\[\][[:space:]]*)?[A-Za-z_(*]' |
    grep -vE ':[[:space:]]*//' | grep -viE 'delete[[:space:]]+from'
)

breach "connect só com ponteiros para membro" < <(
printf '%s\0' "${files[@]}" | xargs -0 grep -nHE '\b(SIGNAL|SLOT)\('
)

breach "cada CMakeLists lista seus arquivos pelo nome, sem file(GLOB)" < <(
git ls-files --cached --others --exclude-standard -- '*CMakeLists.txt' '*.cmake' | xargs grep -nH 'file(GLOB'
)

# 4. A registry name is spelt once, in its row of providers/CollectionTable.cpp; code reaches the
# row (providers::RowOf, FindCollectionRow) instead of repeating the name. Only whole quoted
# literals count, as the row writes them, so "SIM" or "El" inside other text are no breach. A
# collection's data folder and the tests may name it. Exceptions, by file: the built-in city list,
# whose keys include cities named as collections are (BLUMENAU, NATAL); the datasets' city table,
# until it leaves the engine for installation data; the engine's national road, which sits below
# the providers and cannot read their rows.
registry_names() {
    [ -f providers/CollectionTable.cpp ] || return 0
    grep -oE '\.Name = "[A-Za-z0-9]+"' providers/CollectionTable.cpp | sed -E 's/.*"(.*)"/\1/'
}
mapfile -t registry < <(registry_names)
if [ ${#registry[@]} -gt 0 ]; then
    spelt=$(IFS='|'; echo "\"(${registry[*]})\"")
    spelling_allowed='^(providers/CollectionTable\.cpp|engine/config/BuiltInLocais[A-Za-z]*\.cpp|engine/datasets/mvlNFSeDataset\.cpp):|^engine/mvlCustomNFSe\.cpp:[0-9]+:.*"Nacional"'
    breach "nome de coleção do registro escrito fora da sua linha em providers/CollectionTable.cpp (use providers::RowOf ou FindCollectionRow)" < <(
        printf '%s\n' "${production[@]}" | grep -E '^(providers|engine)/' | tr '\n' '\0' |
            xargs -0 -r grep -nHE "$spelt" | grep -vE "$spelling_allowed"
    )
fi

# 5. The formatter, pinned: another clang-format version formats differently, so it is refused.
if [ "$check_format" = 1 ]; then
    if ! bash scripts/format.sh check >/tmp/notavia-format.$$ 2>&1; then
        breach "formatação (clang-format 14; corrija com make format)" <"/tmp/notavia-format.$$"
    fi
    rm -f /tmp/notavia-format.$$
fi

if [ "$broken" -gt 0 ]; then
    echo "check-rules: $broken regra(s) violada(s)." >&2
    exit $((broken > 100 ? 100 : broken))
fi
echo "check-rules: ${#files[@]} arquivos conferidos, nenhuma regra violada."
