/*
 * Checks the field rows the own models read through "RetornaCampoComum". Each case creates a
 * collection by name and fills the item's XML, CampoComum (a field code) and Indice (an RPS
 * position counted from 1). It runs the item against an engine over a temporary folder and
 * compares the exact response. A second test drops one key from DSF's field rows file and expects
 * reading that text to fail naming the key.
 */
#include "providers/FieldRows.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/mvlNFSe.h"
#include "platform/IniFile.h"
#include "providers/CollectionTable.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// The own models read their fields from documents shaped nothing like ABRASF's: a row that
// pointed at the wrong element, or an index that reached the wrong RPS, shows here.
TEST(FieldRows, OwnModelsFindEachFieldInTheirOwnDocuments)
{
    // Registration has to come before Criar, which finds each collection by its name in the
    // factory.
    providers::RegisterCollections();
    const std::string root = tests::TempDir();
    // The engine needs only a folder holding a locals file; no city is chosen, so each item runs
    // on what its parameters give it.
    tests::WriteFile(root + "nfseLocais.ini", "[LOCAIS]\nCIDADE=9999990\n[CIDADE]\nCollectionName=ABRASF\n");
    TmvlNFSe engine(root);
    // Two RPS in DSF's shape. Only the second carries RazaoSocialTomador, so asking field 6 of the
    // first must give the literal "<NULL>" rather than an empty string or an error.
    const std::string dsfLot =
        "<ns1:ReqEnvioLoteRPS xmlns:ns1=\"http://localhost/dsf\"><Cabecalho><CPFCNPJRemetente>11222333000181"
        "</CPFCNPJRemetente><QtdRPS>2</QtdRPS></Cabecalho><Lote><RPS><NumeroRPS>1</NumeroRPS><SerieRPS>NF</SerieRPS>"
        "<TipoRPS>RPS</TipoRPS><CPFCNPJTomador>12345678909</CPFCNPJTomador></RPS><RPS><NumeroRPS>2</NumeroRPS>"
        "<SerieRPS>NF</SerieRPS><TipoRPS>RPS-M</TipoRPS><CPFCNPJTomador>98765432100</CPFCNPJTomador>"
        "<RazaoSocialTomador>Ana</RazaoSocialTomador></RPS></Lote></ns1:ReqEnvioLoteRPS>";
    // A send's answer with a single key pair; field 3 must take the note number, 55, from ChaveNFe
    // and not the RPS number from ChaveRPS.
    const std::string dsfKeys = "<RetornoEnvioLoteRPS><ChavesNFSeRPS><ChaveNFSeRPS><ChaveNFe><NumeroNFe>55</NumeroNFe>"
                                "</ChaveNFe><ChaveRPS><NumeroRPS>1</NumeroRPS><SerieRPS>NF</SerieRPS></ChaveRPS>"
                                "</ChaveNFSeRPS></ChavesNFSeRPS></RetornoEnvioLoteRPS>";
    // São Paulo's lot nests the sender's CNPJ and the taker's CPF one level deeper and clears the
    // namespace on Cabecalho and on each RPS. The rows must reach fields through those elements,
    // and the second RPS has no taker document at all.
    const std::string spLot =
        "<PedidoEnvioLoteRPS xmlns=\"http://www.prefeitura.sp.gov.br/nfe\"><Cabecalho xmlns=\"\"><CPFCNPJRemetente>"
        "<CNPJ>11222333000181</CNPJ></CPFCNPJRemetente><QtdRPS>2</QtdRPS></Cabecalho><RPS xmlns=\"\"><ChaveRPS>"
        "<InscricaoPrestador>12345678</InscricaoPrestador><SerieRPS>A</SerieRPS><NumeroRPS>10</NumeroRPS></ChaveRPS>"
        "<TipoRPS>RPS</TipoRPS><CPFCNPJTomador><CPF>12345678909</CPF></CPFCNPJTomador></RPS><RPS xmlns=\"\">"
        "<ChaveRPS><InscricaoPrestador>12345678</InscricaoPrestador><SerieRPS>B</SerieRPS><NumeroRPS>11</NumeroRPS>"
        "</ChaveRPS><TipoRPS>RPS-C</TipoRPS><RazaoSocialTomador>Bia</RazaoSocialTomador></RPS></PedidoEnvioLoteRPS>";
    // A consult answer with note 900 for RPS 10 and its issue date, read by fields 3 and 8.
    const std::string spNote = "<RetornoConsulta><NFe><ChaveNFe><NumeroNFe>900</NumeroNFe></ChaveNFe><ChaveRPS>"
                               "<NumeroRPS>10</NumeroRPS></ChaveRPS><DataEmissaoNFe>2026-02-01T10:00:00"
                               "</DataEmissaoNFe></NFe></RetornoConsulta>";
    // Field and Index are passed as text, as the item's parameters take them; Expected is the
    // whole response.
    struct Row
    {
        const char* Name;
        const char* Collection;
        std::string Xml;
        const char* Field;
        const char* Index;
        std::string Expected;
    };
    // The cases use codes 0 to 8: 0 gives the RPS number at the index or the last RPS the city
    // holds, 1 the series, 2 the type, 3 the note number, 4 the sender, 5 the taker's document, 6
    // the taker's name, 7 the RPS count and 8 a date. The BLUMENAU case reads São Paulo's note
    // through the same rows.
    const std::vector<Row> rows = {
        {"DsfSecondRps", "DSF", dsfLot, "0", "2", "2"},
        {"DsfSeriesOfTheFirst", "DSF", dsfLot, "1", "1", "NF"},
        {"DsfTypeOfTheSecond", "DSF", dsfLot, "2", "2", "RPS-M"},
        {"DsfSender", "DSF", dsfLot, "4", "1", "11222333000181"},
        {"DsfTakerOfTheSecond", "DSF", dsfLot, "5", "2", "98765432100"},
        {"DsfTakerNameMissing", "DSF", dsfLot, "6", "1", "<NULL>"},
        {"DsfCount", "DSF", dsfLot, "7", "1", "2"},
        {"DsfNoteOfASendsKey", "DSF", dsfKeys, "3", "1", "55"},
        {"DsfLastRpsTheCityHolds", "DSF",
         "<RetornoConsultaSeqRps><Cabecalho><NroUltimoRps>41</NroUltimoRps></Cabecalho></RetornoConsultaSeqRps>", "0",
         "1", "41"},
        {"DsfProcessingDate", "DSF", "<Notas><Nota><DataProcessamento>2026-02-01</DataProcessamento></Nota></Notas>",
         "8", "1", "2026-02-01"},
        {"SaoPauloSecondRps", "SaoPaulo", spLot, "0", "2", "11"},
        {"SaoPauloSeriesOfTheSecond", "SaoPaulo", spLot, "1", "2", "B"},
        {"SaoPauloSender", "SaoPaulo", spLot, "4", "1", "11222333000181"},
        {"SaoPauloTakerOfTheFirst", "SaoPaulo", spLot, "5", "1", "12345678909"},
        {"SaoPauloTakerNameOfTheSecond", "SaoPaulo", spLot, "6", "2", "Bia"},
        {"SaoPauloNote", "SaoPaulo", spNote, "3", "1", "900"},
        {"SaoPauloIssueDate", "SaoPaulo", spNote, "8", "1", "2026-02-01T10:00:00"},
        {"BlumenauSharesTheRows", "BLUMENAU", spNote, "3", "1", "900"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each case gets a collection of its own, so no parameter set by an earlier case is seen.
        const auto collection = TmvlCollectionFactory::Instance().Criar(row.Collection);
        TmvlCollectionItem& item = collection->Item("RetornaCampoComum");
        item.Parametros().SetValue("XML", row.Xml);
        item.Parametros().SetValue("CampoComum", row.Field);
        item.Parametros().SetValue("Indice", row.Index);
        // The response is cleared first so that the comparison sees only what this run wrote.
        item.ClearResponse();
        item.Executar(engine);
        EXPECT_EQ(item.GetResponse(), row.Expected);
    }
}

// A model's file that lost a field is refused by name when it is read, not taken for documents
// that never hold the field.
TEST(FieldRows, AMissingFieldIsRefusedByName)
{
    // The fields file comes from the installation data under the source tree, the same file DSF
    // reads.
    std::string text = tests::ReadFile(tests::SourceDir() + "data/NFSe/Engine/Templates/DSF/" +
                                       std::string(providers::kFieldRowsFile));
    const size_t at = text.find("NomeTomador=");
    ASSERT_NE(at, std::string::npos);
    // Erases the whole "NomeTomador=" line with its newline: the length is the newline's position
    // minus the start plus one, so a key at 10 whose newline is at 23 loses 14 characters.
    text.erase(at, text.find('\n', at) - at + 1);
    // The text is parsed and handed to FromIni; the result is discarded, and only the thrown
    // EmvlNFSeException and its mention of the key matter.
    EXPECT_THAT([&] { (void)providers::FieldRows::FromIni(platform::IniFile::FromText(text)); },
                testing::ThrowsMessage<EmvlNFSeException>(testing::HasSubstr("NomeTomador")));
}

} // namespace
