#!/usr/bin/python3
"""Writes the engine's IBS/CBS code tables from the published CSV files.

Usage: scripts/tax-reform-tables.py <folder of the published CSVs> <output folder>

The engine never reads the published spreadsheets: their columns, names and quirks change from
one publication to the next. This script keeps only what the engine decides with, in a format of
our own (UTF-8, tab-separated, a version line and a named column line), so that a new table
version is a data change: run the script again, commit its output.
"""

import csv
import os
import re
import sys

# Versions as the publications name them; the refusals quote them to the office.
CCLASSTRIB_VERSION = "IT 2025.002 v1.70"
CST_VERSION = "2026-06-23"
CCREDPRES_VERSION = "2026-06-23"
CINDOP_C_VERSION = "Anexo C v1.01"
CINDOP_VII_VERSION = "Anexo VII v1.02.00"
CORRELATION_VERSION = "Anexo VIII v1.01.00"
DOMAINS_VERSION = "DPS 1.01"

HEADER = "# Gerado por scripts/tax-reform-tables.py; para mudar, gere de novo.\n"


def read_csv(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f))


def one_line(text):
    # Cells may hold line breaks and tabs inside quotes; our rows are one line, tab-separated.
    return re.sub(r"\s+", " ", text or "").strip()


def pick_list_text(text):
    # The legal wording repeats "with the listing of their classifications" in many codes; a pick
    # list reads better with the plain "with their classifications", which says the same.
    return re.sub(r"com a especifica\w+ das respectivas", "com as respectivas", one_line(text))


def digits(text):
    return re.sub(r"[^0-9]", "", text or "")


def service_item(text):
    # "01.01" / "1.01" / "11.02.01" → "0101" / "0101" / "1102": item and sub-item, two digits each.
    parts = [p for p in (text or "").strip().split(".") if p]
    if len(parts) < 2 or not all(p.isdigit() for p in parts[:2]):
        return ""
    return parts[0].zfill(2) + parts[1].zfill(2)


def write_table(folder, name, version, columns, rows):
    with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as f:
        f.write(HEADER)
        f.write("versao\t" + version + "\n")
        f.write("colunas\t" + "\t".join(columns) + "\n")
        for row in rows:
            f.write("\t".join(one_line(str(cell)) for cell in row) + "\n")


def flag(value):
    return "1" if one_line(value) in ("1", "S", "s") else "0"


def cclasstrib(src, out):
    rows = []
    for r in read_csv(src, "cclasstrib.csv"):
        rows.append(
            [
                r["cClassTrib"],
                r["CST"],
                flag(r["indNFSe"]),
                flag(r["ind_gTribRegular"]),
                flag(r["permite_cCredPres"]),
                r["dIniVig"],
                r["dFimVig"],
                r["pRedIBS"],
                r["pRedCBS"],
                pick_list_text(r["descricao_cClassTrib"]),
            ]
        )
    write_table(
        out,
        "cClassTrib.txt",
        CCLASSTRIB_VERSION,
        ["codigo", "cst", "nfse", "tribRegular", "credPres", "inicio", "fim", "pRedIBS", "pRedCBS", "descricao"],
        rows,
    )


def cst(src, out):
    rows = [[r["CST-IBS/CBS"], r["Descrição CST-IBS/CBS"]] for r in read_csv(src, "cst-ibscbs.csv")]
    write_table(out, "CST.txt", CST_VERSION, ["codigo", "descricao"], rows)


def ccredpres(src, out):
    rows = []
    for r in read_csv(src, "ccredpres.csv"):
        rows.append(
            [
                r["cCredPres"].zfill(2),
                r["dIniVigCBS"],
                r["dFimVigCBS"],
                r["dIniVigIBS"],
                r["dFimVigIBS"],
                r["Descrição"],
            ]
        )
    write_table(
        out,
        "cCredPres.txt",
        CCREDPRES_VERSION,
        ["codigo", "inicioCBS", "fimCBS", "inicioIBS", "fimIBS", "descricao"],
        rows,
    )


def cindop(src, out):
    rows = []
    for r in read_csv(src, "cindop-anexo-c-v1.01.csv"):
        # The annex is the national NFS-e's own table: every code of it serves the NFS-e.
        description = one_line(r["Tipo de operação"]) + ": " + one_line(r["Característica do fornecimento"])
        rows.append([r["Código indOp"], "1", description])
    write_table(out, "cIndOp-AnexoC.txt", CINDOP_C_VERSION, ["codigo", "nfse", "descricao"], rows)

    rows = []
    for r in read_csv(src, "cindop-anexo-vii-v1.02.00.csv"):
        description = one_line(r["Tipo de operação"]) + ": " + one_line(r["Característica do fornecimento"])
        rows.append([r["Código indOp"], flag(r["indNFSe"]), description])
    write_table(out, "cIndOp-AnexoVII.txt", CINDOP_VII_VERSION, ["codigo", "nfse", "descricao"], rows)


def correlation(src, out):
    seen = set()
    rows = []
    for r in read_csv(src, "anexo-viii-correlacao-v1.01.00.csv"):
        row = (
            service_item(r["Item LC 116"]),
            digits(r["NBS"]),
            one_line(r["INDOP"]),
            one_line(r["cClassTrib"]),
            one_line(r["DESCRIÇÃO NBS"]),
        )
        if not row[0] or row in seen:
            continue
        seen.add(row)
        rows.append(list(row))
    write_table(out, "Correlacao.txt", CORRELATION_VERSION, ["item", "nbs", "cIndOp", "cClassTrib", "descricaoNBS"], rows)


def domains(src, out):
    wanted = {
        "IBSCBS/finNFSe": "finNFSe",
        "IBSCBS/indFinal": "indFinal",
        "IBSCBS/tpOper": "tpOper",
        "IBSCBS/tpEnteGov": "tpEnteGov",
        "IBSCBS/indDest": "indDest",
    }
    rows = []
    for r in read_csv(src, "dps-ibscbs-dominios.csv"):
        field = wanted.get(one_line(r["campo (a partir de infDPS)"]))
        if field:
            rows.append([field, r["codigo"], r["descricao"]])
    write_table(out, "Dominios.txt", DOMAINS_VERSION, ["campo", "codigo", "descricao"], rows)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("uso: tax-reform-tables.py <pasta dos CSV publicados> <pasta de saída>\n")
        return 2
    src, out = argv[1], argv[2]
    os.makedirs(out, exist_ok=True)
    for step in (cclasstrib, cst, ccredpres, cindop, correlation, domains):
        step(src, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
