#!/usr/bin/env python3
"""Every shipped TX2 lot through every listed city, as the engine builds and signs it.

A change to the provider layer that should not change what goes on the wire is held to this:
take a snapshot before, another after, and compare the two folders (`diff -r`). The XML of each
lot is taken as the city's collection builds it and then as it signs it, with one certificate
kept in the first snapshot's folder so that the signatures of both runs can match byte for byte.

    scripts/request-snapshot.py --nfse build/bin/nfse --out /tmp/antes
    scripts/request-snapshot.py --nfse build/bin/nfse --out /tmp/depois --pfx /tmp/antes/teste.pfx
    diff -r /tmp/antes /tmp/depois
"""

import argparse
import configparser
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
CITIES = ROOT / "tests" / "data" / "requests" / "cidades.txt"
PFX_PASSWORD = "snapshot"


def lots():
    found = sorted(ROOT.glob("tests/data/**/*.tx2"))
    return [path for path in found if path.is_file()]


def read_cities(path):
    cities = []
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            words = line.split()
            cities.append((words[0], words[1], words[2] if len(words) > 2 else None))
    return cities


def make_certificate(folder):
    key = folder / "teste.key"
    cert = folder / "teste.crt"
    pfx = folder / "teste.pfx"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
                    "-subj", "/CN=EMPRESA TESTE:11222333000181", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(cert), "-out", str(pfx),
                    "-passout", "pass:" + PFX_PASSWORD], check=True, capture_output=True)
    key.unlink()
    cert.unlink()
    return pfx


def program_folder(nfse, cities, work):
    """The program's own folder with one section per listed city naming its collection."""
    source = pathlib.Path(nfse).resolve().parent
    for ini in source.glob("*.ini"):
        shutil.copy(ini, work / ini.name)
    # The engine's data is shared; what it writes (logs) stays in the temporary folder.
    engine = work / "NFSe" / "Engine"
    engine.mkdir(parents=True)
    for entry in (source / "NFSe" / "Engine").iterdir():
        if entry.name in ("Esquemas", "Templates", "PadraoTx2", "ReformaTributaria"):
            os.symlink(entry, engine / entry.name)
    locais = configparser.ConfigParser(interpolation=None, strict=False)
    locais.optionxform = str
    locais.read(work / "nfseLocais.ini", encoding="utf-8")
    extra = []
    for city, collection, code in cities:
        if locais.has_section(city):
            continue
        if code:
            extra.append(("LOCAIS", city, code))
        extra.append((city, "CollectionName", collection))
    with open(work / "nfseLocais.ini", "a", encoding="utf-8") as out:
        codes = [(key, value) for section, key, value in extra if section == "LOCAIS"]
        out.write("\n")
        for section, key, value in extra:
            if section != "LOCAIS":
                out.write(f"\n[{section}]\n{key}={value}\n")
        if codes:
            # A second [LOCAIS] would be refused; the codes go in the existing one.
            text = (work / "nfseLocais.ini").read_text(encoding="utf-8")
            added = "".join(f"{key}={value}\n" for key, value in codes)
            text = text.replace("[LOCAIS]\n", "[LOCAIS]\n" + added, 1)
            (work / "nfseLocais.ini").write_text(text, encoding="utf-8")


STAMP = re.compile(rb"\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-\d{1,3}")


def run(command, cwd):
    result = subprocess.run(command, cwd=cwd, capture_output=True)
    stderr = STAMP.sub(b"<hora>", result.stderr.replace(str(cwd).encode(), b"<pasta>"))
    return b"rc=%d\n--- stdout\n%s\n--- stderr\n%s" % (result.returncode, result.stdout, stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nfse", default=str(ROOT / "build" / "bin" / "nfse"))
    parser.add_argument("--out", required=True)
    parser.add_argument("--pfx", help="the certificate of an earlier snapshot (default: a new one in --out)")
    parser.add_argument("--cities", default=str(CITIES))
    args = parser.parse_args()

    out = pathlib.Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    if args.pfx:
        pfx = pathlib.Path(args.pfx).resolve()
        if pfx.parent != out:
            shutil.copy(pfx, out / "teste.pfx")
            pfx = out / "teste.pfx"
    elif (out / "teste.pfx").exists():
        pfx = out / "teste.pfx"
    else:
        pfx = make_certificate(out)

    cities = read_cities(pathlib.Path(args.cities))
    nfse = str(pathlib.Path(args.nfse).resolve())
    with tempfile.TemporaryDirectory(prefix="request-snapshot-") as temp:
        work = pathlib.Path(temp)
        program_folder(nfse, cities, work)
        base = [nfse, "--pasta", str(work), "--log", str(work)]
        for city, _, _ in cities:
            folder = out / city
            folder.mkdir(exist_ok=True)
            for lot in lots():
                name = lot.relative_to(ROOT / "tests" / "data").as_posix().replace("/", "_")
                built = run(base + ["tx2", "xml", "--city", city, str(lot)], work)
                (folder / (name + ".xml")).write_bytes(built)
                unsigned = work / "lote.xml"
                result = subprocess.run(base + ["tx2", "xml", "--city", city, str(lot)], cwd=work,
                                        capture_output=True)
                if result.returncode != 0:
                    continue
                unsigned.write_bytes(result.stdout)
                signed = run(base + ["sign", "--city", city, "--pfx", str(pfx), "--password", PFX_PASSWORD,
                                     str(unsigned)], work)
                (folder / (name + ".assinado.xml")).write_bytes(signed)
    print(f"{len(cities)} cidades x {len(lots())} lotes em {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
