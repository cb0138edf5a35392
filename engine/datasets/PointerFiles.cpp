/*
 * Names, writes and reads the per-RPS pointer files, and finds one RPS inside a logged XML
 * exchange. A name is built from the issuer document, number, series and type, each reduced to
 * characters that cannot open a folder. FindRpsInLog builds the same name for each RPS it finds,
 * so a log entry matches when those four parts agree. Writing creates the folder and replaces the
 * file atomically, while reading gives empty text when the file is absent.
 */
#include "engine/datasets/PointerFiles.h"

#include "engine/base/TextFile.h"
#include "engine/base/mvlExceptions.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlXPath.h"
#include "platform/AtomicFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <algorithm>

namespace engine {
namespace {

// Letters, digits and "-" only: a series such as "A/1" must not open a folder.
std::string SafePart(std::string_view text)
{
    std::string safe;
    for (const char c : platform::Trim(text)) {
        // Works byte by byte: each byte of an accented letter becomes "-", so "É" in UTF-8 gives
        // "--".
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
        safe += plain ? c : '-';
    }
    return safe;
}

std::string WithSeparator(const std::string& folder)
{
    // An empty folder stays empty, leaving the file name relative.
    if (folder.empty() || folder.back() == '/') {
        return folder;
    }
    return folder + "/";
}

} // namespace

std::string PointerFileName(std::string_view cpfCnpj, std::string_view numero, std::string_view serie,
                            std::string_view tipo)
{
    // "CPF12345678901" (how some cities take a CPF in the Cnpj element) and "12345678901" are
    // one issuer.
    std::string issuer = platform::DigitsOnly(cpfCnpj);
    // Falls back only when the text holds no digit at all.
    if (issuer.empty()) {
        issuer = SafePart(cpfCnpj);
    }
    // Example: "12.345.678/0001-90", "15", "A/1", "1" give "12345678000190_15_A-1_1.txt".
    return issuer + "_" + SafePart(numero) + "_" + SafePart(serie) + "_" + SafePart(tipo) + ".txt";
}

void WritePointerFile(const std::string& folder, const std::string& fileName, std::string_view logFile)
{
    const std::string dir = WithSeparator(platform::NativePath(folder));
    if (!platform::ForceDirectories(dir)) {
        throw EmvlNFSeException("Não foi possível criar a pasta dos arquivos-ponteiros: " + dir);
    }
    platform::WriteFileAtomically(dir + fileName, logFile);
}

std::string ReadPointerFile(const std::string& folder, const std::string& fileName)
{
    const std::string path = WithSeparator(platform::NativePath(folder)) + fileName;
    // An absent file and an empty one both read as empty text.
    if (!platform::FileExists(path)) {
        return {};
    }
    return std::string(platform::Trim(ReadTextFile(path)));
}

XmlNode FirstDescendant(XmlNode node, std::string_view localName)
{
    // A null node gives null, so a missing issuer passed on from IssuerDocument finds nothing.
    if (!node) {
        return {};
    }
    // Pre-order: a matching child wins over its own subtree, and earlier siblings' subtrees are
    // searched before later siblings.
    for (const XmlNode& child : node.Children()) {
        if (child.LocalName() == localName) {
            return child;
        }
        if (XmlNode found = FirstDescendant(child, localName)) {
            return found;
        }
    }
    return {};
}

std::string IssuerDocument(XmlNode node, std::string_view issuerElement)
{
    const XmlNode issuer = FirstDescendant(node, issuerElement);
    // Cnpj is preferred when the issuer holds both.
    if (XmlNode cnpj = FirstDescendant(issuer, "Cnpj")) {
        return std::string(platform::Trim(cnpj.Text()));
    }
    if (XmlNode cpf = FirstDescendant(issuer, "Cpf")) {
        return std::string(platform::Trim(cpf.Text()));
    }
    return {};
}

std::string FindRpsInLog(std::string_view logXml, std::string_view cpfCnpj, std::string_view numero,
                         std::string_view serie, std::string_view tipo)
{
    const std::string wanted = PointerFileName(cpfCnpj, numero, serie, tipo);
    TmvlXPath doc;
    std::string text = ExtractSoapBody(logXml);
    if (!doc.TryLoadXML(text)) {
        return {};
    }
    // A lot sent escaped inside its envelope is read as the city read it.
    if (!doc.SelectNode(R"(//*[local-name()="Rps"])")) {
        const std::string embedded = ExtractEmbeddedXml(text);
        // RPC calls carry several escaped arguments, a header before the lot: the lot is the one
        // that holds the RPS.
        std::vector<std::string> arguments {embedded};
        // Every leaf element's text becomes a further candidate after the embedded text.
        if (doc.SelectNodes(R"(//*[not(*)])")) {
            for (const XmlNode& leaf : doc.CurrentNodeList()) {
                arguments.emplace_back(platform::Trim(leaf.Text()));
            }
        }
        // The first candidate that parses and holds an Rps wins, and doc is left loaded with it,
        // which the loop below relies on.
        const auto lot = std::find_if(arguments.begin(), arguments.end(), [&](const std::string& argument) {
            return doc.TryLoadXML(argument) && doc.SelectNode(R"(//*[local-name()="Rps"])");
        });
        if (lot == arguments.end()) {
            return {};
        }
        text = *lot;
    }
    // On both paths doc now holds the document with the RPS.
    doc.SelectNodes(R"(//*[local-name()="Rps"])");
    for (const XmlNode& rps : doc.CurrentNodeList()) {
        const XmlNode identification = FirstDescendant(rps, "IdentificacaoRps");
        const std::string issuer = IssuerDocument(rps, "Prestador");
        if (!identification || issuer.empty()) {
            continue;
        }
        const auto part = [&](std::string_view name) {
            const XmlNode node = FirstDescendant(identification, name);
            return node ? node.Text() : std::string();
        };
        // Comparing built names lets punctuation in the issuer document or spaces in the parts
        // differ.
        if (PointerFileName(issuer, part("Numero"), part("Serie"), part("Tipo")) == wanted) {
            return rps.Xml();
        }
    }
    return {};
}

} // namespace engine
