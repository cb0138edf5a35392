#!/usr/bin/python3
"""Writes the engine's municipality table from the dated city/provider lists.

Usage: scripts/city-tables.py <folder of cidades.csv and provedores.csv> <municipios.txt> <output file>

    scripts/city-tables.py ../shared/standards/cidades \\
        data/NFSe/Engine/Templates/Impressao/municipios.txt data/nfseMunicipios.txt

Every municipality of the IBGE list gets one row: its code, state, name and key, and, where a
dated source maps it cleanly to one of our collections, the collection, the layout version and
the production and homologation addresses, each with the source and date it comes from. The
engine never reads the source lists themselves: their columns and spellings change from one
copy to the next. A refresh is a data change: run the script again, commit its output.

Rules, in order:
- A hand-checked decision below wins, with its own source and date; newer rows stay as notes.
- Otherwise the newest dated row that names a provider wins. The older copy of the same city
  list (ACBr 2025) never beats the newer one (ACBr 2026): it is that list's history.
- The city is routed only when the winning row's mapping is `same` (the `colecao` column);
  a `similar` or `unknown` mapping, or no provider at all, leaves it unrouted and says why.
- Addresses come from the winning row, else from the newest row of the same collection that has
  them; never from a row of another collection. No row, no address.
- Every row that names another provider than the winner is kept as a note.
"""

import csv
import os
import re
import sys
import unicodedata

HEADER = "# Gerado por scripts/city-tables.py; para mudar, gere de novo.\n"
COLUMNS = [
    "ibge", "uf", "nome", "chave", "colecao", "versao", "fonte", "data",
    "producao", "homologacao", "fonte_enderecos", "data_enderecos", "nota",
]

ACBR_2026 = "edsontmarques/ACBr"
ACBR_2025 = "ElderVivot/acbr-libnfse-consultanotas"

# Decisions checked by hand against more sources than the city lists (../enderecos.md, sections
# 1 and 3). Each says what it rests on.
HAND_CHECKED = {
    "3550308": {
        "colecao": "SaoPaulo", "versao": "1", "data": "2026-07-27",
        "fonte": "enderecos.md §1 (conferido à mão; OpenAC 7f8917f troca o endereço legado pelo nfews)",
        "producao": "https://nfews.prefeitura.sp.gov.br/lotenfe.asmx",
        "homologacao": "https://nfews.prefeitura.sp.gov.br/lotenfe.asmx",
        "nota": "homologação: o mesmo servidor, que confere o lote sem emitir",
    },
    "3552205": {
        "colecao": "ABRASF22", "versao": "2.03", "data": "2026-01-15",
        "fonte": "enderecos.md §1 (conferido à mão: serviço ABRASF 2.03 da DSF)",
        "producao": "https://notafiscal.sorocaba.sp.gov.br/notafiscal-abrasfv203-ws/NotaFiscalSoap",
        "homologacao": "https://homolsod.dsfweb.com.br/notafiscal-abrasfv203-ws/NotaFiscalSoap",
        "nota": "",
    },
}

# The national service has one address for every city, from its public documentation (the
# standards' README). City lists copy it with the path's case changed; the path is case-sensitive.
NATIONAL = {
    "producao": "https://sefin.nfse.gov.br/SefinNacional",
    "homologacao": "https://sefin.producaorestrita.nfse.gov.br/SefinNacional",
    "fonte": "documentação pública do serviço nacional",
    # Undated in the documentation as we hold it.
    "data": "",
}


def key_of(name):
    # The engine's city key: accents folded, upper case, letters and digits only.
    folded = unicodedata.normalize("NFD", name)
    folded = "".join(c for c in folded if not unicodedata.combining(c)).upper()
    return re.sub(r"[^A-Z0-9]", "", folded)


def one_line(text):
    return re.sub(r"\s+", " ", text or "").strip()


def source_tag(fonte):
    repository = fonte.split(" ", 1)[0]
    if repository == ACBR_2026:
        return "ACBr 2026"
    if repository == ACBR_2025:
        return "ACBr 2025"
    if repository == "OpenAC-Net/OpenAC.Net.NFSe":
        return "OpenAC"
    if repository == "OpenAC-Net/OpenAC.Net.NFSe.Nacional":
        return "OpenAC Nacional"
    if repository == "Rainzart/nfse-nacional":
        return "Rainzart"
    if repository == "akretion/nfselib":
        return "nfselib"
    return repository


def short_source(fonte):
    # "repository path @commit" → "tag @commit": the commit names the copy, the tag the list.
    commit = re.search(r"@(\w+)", fonte)
    return source_tag(fonte) + (" @" + commit.group(1) if commit else "")


def read_municipalities(path):
    cities = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            code, rest = line.split("=", 1)
            name, uf = rest.rsplit("/", 1)
            cities.append((code, uf, name))
    return cities


def provider_text(row):
    return (row["provedor"] + (" " + row["versao"] if row["versao"] else "")).strip()


def why_unrouted(row, similar):
    if not row["provedor"]:
        return "a fonte mais nova ({} de {}) não nomeia o provedor".format(source_tag(row["fonte"]), row["data"])
    reason = "sem coleção nossa"
    hint = similar.get((row["provedor"], row["versao"]))
    if hint:
        reason = "coleção só semelhante ({})".format(hint)
    return "não roteada: a fonte mais nova ({} de {}) diz {}, {}".format(
        source_tag(row["fonte"]), row["data"], provider_text(row), reason)


def choose(rows):
    named = [r for r in rows if r["provedor"]]
    if any(source_tag(r["fonte"]) == "ACBr 2026" for r in named):
        named = [r for r in named if source_tag(r["fonte"]) != "ACBr 2025"]
    if not named:
        return None
    # Newest first; on the same date the file's order (ACBr 2026 first) decides.
    return sorted(named, key=lambda r: r["data"], reverse=True)[0]


def build(src, municipalities_file):
    with open(os.path.join(src, "cidades.csv"), encoding="utf-8", newline="") as f:
        by_city = {}
        for row in csv.DictReader(f):
            by_city.setdefault(row["ibge"], []).append(row)
    similar = {}
    with open(os.path.join(src, "provedores.csv"), encoding="utf-8", newline="") as f:
        for row in csv.DictReader(f):
            if row["certeza"] == "similar" and row["colecao"]:
                similar[(row["provedor"], row["versao"])] = row["colecao"]

    out = []
    for code, uf, name in read_municipalities(municipalities_file):
        rows = by_city.get(code, [])
        winner = choose(rows)
        hand = HAND_CHECKED.get(code)
        record = {c: "" for c in COLUMNS}
        record.update(ibge=code, uf=uf, nome=name, chave=key_of(name))
        notes = []
        if hand:
            record.update(colecao=hand["colecao"], versao=hand["versao"], fonte=hand["fonte"], data=hand["data"],
                          producao=hand["producao"], homologacao=hand["homologacao"],
                          fonte_enderecos=hand["fonte"], data_enderecos=hand["data"])
            if hand["nota"]:
                notes.append(hand["nota"])
            chosen_collection = hand["colecao"]
            chosen_provider = None
        elif winner is None:
            notes.append("nenhuma fonte nomeia o provedor desta cidade")
            chosen_collection = ""
            chosen_provider = None
        elif not winner["colecao"]:
            notes.append(why_unrouted(winner, similar))
            chosen_collection = ""
            chosen_provider = winner["provedor"].lower()
        else:
            record.update(colecao=winner["colecao"], versao=winner["versao"], fonte=short_source(winner["fonte"]),
                          data=winner["data"])
            chosen_collection = winner["colecao"]
            chosen_provider = winner["provedor"].lower()
            with_address = [r for r in rows if r["colecao"] == chosen_collection and r["producao"]]
            if winner["producao"]:
                with_address = [winner]
            if chosen_collection == "Nacional":
                record.update(producao=NATIONAL["producao"], homologacao=NATIONAL["homologacao"],
                              fonte_enderecos=NATIONAL["fonte"], data_enderecos=NATIONAL["data"])
            elif with_address:
                source = sorted(with_address, key=lambda r: r["data"], reverse=True)[0]
                record.update(producao=source["producao"], homologacao=source["homologacao"],
                              fonte_enderecos=short_source(source["fonte"]), data_enderecos=source["data"])
            else:
                notes.append("nenhuma fonte dá o endereço")
        seen = set()
        for r in rows:
            if not r["provedor"] or r is winner:
                continue
            differs = (r["colecao"] != chosen_collection) if r["colecao"] or chosen_collection else \
                r["provedor"].lower() != chosen_provider
            text = "{} ({}) diz {}".format(source_tag(r["fonte"]), r["data"], provider_text(r))
            if differs and text not in seen:
                seen.add(text)
                notes.append(text)
        record["nota"] = "; ".join(notes)
        out.append(record)
    return out


def write(records, path):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(HEADER)
        f.write("versao\tcidades.csv: ACBr 2026-06-28, OpenAC 2026-08-20, nfselib 2025-06-16 e outras\n")
        f.write("colunas\t" + "\t".join(COLUMNS) + "\n")
        for record in records:
            f.write("\t".join(one_line(record[c]) for c in COLUMNS) + "\n")


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    write(build(sys.argv[1], sys.argv[2]), sys.argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main())
