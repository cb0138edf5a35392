/*
 * Tests the print layout parser and placeholder evaluation. ParseTemplate turns a layout text into
 * bands and watermarks, or throws TemplateError with a message naming the offending line.
 * ParsePrintData reads the note and Config records, and a Scope built over that data, the note's
 * first record and the city names evaluates "{Set.Field:format}" placeholders. Records of a
 * repeated child set are reached by setting Repeat and RepeatName on the Scope before evaluating.
 */
#include "print/PrintTemplate.h"

#include "print/PrintData.h"
#include "print/PrintDocument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct BadTemplate
{
    const char* Name;
    const char* Text;
    const char* Reason;
};

} // namespace

// A layout is written by hand: each mistake is named with its line, never ignored.
TEST(PrintTemplate, RefusesWhatItCannotDrawNamingTheLine)
{
    // Each row pairs a layout mistake with text the error must contain. Lines count from 1, and in
    // the third row widths 60 and 50 in one band pass the page, so the error falls on the second
    // box's line.
    const BadTemplate rows[] = {
        {"instrução desconhecida", "banda\ntexto largura=50\ncaixa largura=50",
         "linha 3: instrução desconhecida: caixa"},
        {"atributo mal escrito", "banda\ntexto largra=50", "linha 2: atributo desconhecido em texto: largra"},
        {"caixas além da página", "banda\ntexto largura=60\ntexto largura=50", "linha 3: as caixas da banda passam"},
        {"caixa fora de banda", "texto largura=50", "linha 1: texto fora de uma banda"},
        {"aspas abertas", "banda\ntexto valor=\"sem fim", "linha 2: aspas sem fechamento"},
        {"imagem sem altura", "banda\nimagem largura=20 origem=logo.png", "linha 2: imagem precisa de altura"},
        {"número inválido", "pagina margem=dez\nbanda", "linha 1: número inválido em margem=dez"},
        {"sem bandas", "# só comentário\npagina tamanho=A4", "o modelo não tem nenhuma banda"},
    };
    for (const BadTemplate& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_THAT([&] { print::ParseTemplate(QString::fromUtf8(row.Text)); },
                    testing::ThrowsMessage<print::TemplateError>(testing::HasSubstr(row.Reason)));
    }
}

TEST(PrintTemplate, TheBuiltInLayoutIsTheShippedOne)
{
    const print::PrintTemplate layout = print::ParseTemplate(print::DefaultTemplateText());
    // The shipped layout must parse without error and hold more than ten bands.
    EXPECT_GT(layout.Bands.size(), 10u);
    // A cancelled note, and one whose row knows another fate (replaced), are marked across the page.
    ASSERT_EQ(layout.Watermarks.size(), 2u);
    EXPECT_EQ(layout.Watermarks.front().Text, u"CANCELADA"_s);
    EXPECT_EQ(layout.Watermarks.back().Text, u"{DadosNFSe.Situacao}"_s);
}

// Placeholders take the note's record, the Config record or the repeated child's; what a
// note lacks prints as nothing, and the formats give what a person reads.
TEST(PrintTemplate, PlaceholdersReadTheRecordsAndFormatTheirValues)
{
    // The note record holds a field of only a line break and blanks, numeric codes for the lookup
    // formats, and an Itens child set with its own Registro. That child's escaped "&amp;" must
    // read back as "&".
    const print::PrintData data = print::ParsePrintData(
        "<Impressao><DadosNFSe><Registro><Valor>1234.5</Valor><Doc>12345678000195</Doc><Cpf>12345678901</Cpf>"
        "<Vazio>\n      "
        "</Vazio><Data>2026-12-13T10:11:12</Data><Aliquota>0.05</Aliquota><Cidade>3550308</Cidade><Sim>1</Sim>"
        "<Zero>0</Zero><Tres>3</Tres><Nove>9</Nove><Cem>100</Cem>"
        "<Itens><Registro><Nome>Item &amp; cia</Nome></Registro></Itens></Registro></DadosNFSe>"
        "<Config><Registro><NomeCidade>PIRACICABA</NomeCidade></Registro></Config></Impressao>");
    const print::Municipios names = print::Municipios::Load({});
    print::Scope scope {&data, &data.Main()->Records.front(), nullptr, {}, &names};
    // Some worked values: 1234.5 as moeda gives 1.234,50, and 0.05 as percentual gives 5,00 %.
    // Percentualexato shows the stored number itself, 0.05 as 0,05 % and 3 as 3,00 %. Missing
    // fields, an unknown set and a blank-only value all print as nothing, and {Pagina} is left as
    // written.
    const struct
    {
        const char16_t* Text;
        const char16_t* Printed;
    } rows[] = {
        {u"{DadosNFSe.Valor:moeda}", u"1.234,50"},
        {u"{DadosNFSe.Doc:cpfcnpj} {DadosNFSe.Cpf:cpfcnpj}", u"12.345.678/0001-95 123.456.789-01"},
        {u"{DadosNFSe.Data:data} {DadosNFSe.Data:datahora} {DadosNFSe.Data:competencia}",
         u"13/12/2026 13/12/2026 10:11:12 12/2026"},
        {u"{DadosNFSe.Aliquota:percentual}", u"5,00 %"},
        {u"{DadosNFSe.Aliquota:percentualexato} {DadosNFSe.Tres:percentualexato}", u"0,05 % 3,00 %"},
        {u"{DadosNFSe.Sim:simnao}", u"Sim"},
        {u"{Config.NomeCidade}", u"PIRACICABA"},
        // The national note's codes print as what they mean; a code the table lacks prints as it is.
        {u"{DadosNFSe.Cem:situacaonfse} | {DadosNFSe.Zero:finalidade} | {DadosNFSe.Sim:emitente}",
         u"NFS-e Gerada | NFS-e regular | Prestador"},
        {u"{DadosNFSe.Nove:regimeespecial} | {DadosNFSe.Tres:retencaopiscofins}",
         u"Outros | 3 - PIS/COFINS/CSLL Retidos"},
        {u"{DadosNFSe.Valor:regimeespecial} | {DadosNFSe.Cem:retencaopiscofins}", u"1234.5 | 100"},
        {u"[{DadosNFSe.NaoExiste}{Outro.Campo}{DadosNFSe.Vazio}]", u"[]"},
        {u"página {Pagina}", u"página {Pagina}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.Text).toStdString());
        EXPECT_EQ(scope.Evaluate(QString::fromUtf16(row.Text)), QString::fromUtf16(row.Printed));
    }
    // The child set is looked up by name in the note's record; if the parse lost Itens the test
    // stops here rather than dereference null.
    const print::PrintDataSet* items = data.Main()->Records.front().Child(u"Itens"_s);
    ASSERT_NE(items, nullptr);
    // With the repeated record and its set name in place, "{Itens.Nome}" resolves against the
    // child record instead of the note's record.
    scope.Repeat = &items->Records.front();
    scope.RepeatName = items->Name;
    EXPECT_EQ(scope.Evaluate(u"{Itens.Nome}"_s), u"Item & cia"_s);
}
