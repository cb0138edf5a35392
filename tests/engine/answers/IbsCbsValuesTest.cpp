/*
 * Checks ReadIbsCbsValues, which reads a note's text into an IbsCbsValues whose fields are the
 * group's values kept as strings. The first test feeds a note holding two IBSCBS groups, bare and
 * wrapped in CDATA. The second tells a note without the group apart from text that cannot be
 * parsed: the first yields Present false, the second throws.
 */
#include "engine/answers/IbsCbsValues.h"

#include "engine/base/mvlExceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// A note whose DPS declares the group (the same element name, holding no values) and whose
// own group holds what the service computed; prefixed, as some answers come.
constexpr const char* kNote =
    R"(<n:NFSe xmlns:n="http://www.sped.fazenda.gov.br/nfse"><n:infNFSe Id="NFS1"><n:nNFSe>7</n:nNFSe>)"
    R"(<n:IBSCBS><n:cLocalidadeIncid>2919207</n:cLocalidadeIncid><n:xLocalidadeIncid>Lauro de Freitas)"
    R"(</n:xLocalidadeIncid><n:valores><n:vBC>38.80</n:vBC><n:uf><n:pIBSUF>0.10</n:pIBSUF>)"
    R"(<n:pAliqEfetUF>0.10</n:pAliqEfetUF></n:uf><n:mun><n:pIBSMun>0.00</n:pIBSMun><n:pAliqEfetMun>0.00)"
    R"(</n:pAliqEfetMun></n:mun><n:fed><n:pCBS>0.90</n:pCBS><n:pRedAliqCBS>60.00</n:pRedAliqCBS>)"
    R"(<n:pAliqEfetCBS>0.36</n:pAliqEfetCBS></n:fed></n:valores><n:totCIBS><n:vTotNF>40.00</n:vTotNF><n:gIBS>)"
    R"(<n:vIBSTot>0.04</n:vIBSTot><n:gIBSUFTot><n:vIBSUF>0.04</n:vIBSUF></n:gIBSUFTot><n:gIBSMunTot>)"
    R"(<n:vIBSMun>0.00</n:vIBSMun></n:gIBSMunTot></n:gIBS><n:gCBS><n:vCBS>0.14</n:vCBS></n:gCBS></n:totCIBS>)"
    R"(</n:IBSCBS><n:DPS><n:infDPS><n:IBSCBS><n:valores><n:vBC>1.00</n:vBC></n:valores></n:IBSCBS>)"
    R"(</n:infDPS></n:DPS></n:infNFSe></n:NFSe>)";

} // namespace

// The expected base of 38.80, not the DPS's 1.00, shows the reader takes the IBSCBS directly under
// infNFSe and ignores the one nested in DPS/infDPS.
TEST(IbsCbsValues, ReadsTheGroupTheServiceComputedNotTheDeclaration)
{
    // Each pass reads the same note, first as it stands and then inside a Resposta element's CDATA
    // section, so the reader must reach the note through that wrapper too.
    for (const std::string& text :
         {std::string(kNote), "<Resposta><![CDATA[" + std::string(kNote) + "]]></Resposta>"}) {
        // Twenty characters are enough to tell the passes apart: one starts "<n:NFSe", the other
        // "<Resposta><![CDATA[".
        SCOPED_TRACE(text.substr(0, 20));
        const engine::IbsCbsValues values = engine::ReadIbsCbsValues(text);
        EXPECT_TRUE(values.Present);
        EXPECT_EQ(values.CodigoLocalidadeIncidencia, "2919207");
        EXPECT_EQ(values.LocalidadeIncidencia, "Lauro de Freitas");
        EXPECT_EQ(values.BaseCalculo, "38.80");
        EXPECT_EQ(values.AliquotaIbsUf, "0.10");
        EXPECT_EQ(values.AliquotaEfetivaIbsMun, "0.00");
        EXPECT_EQ(values.ReducaoCbs, "60.00");
        // The uf group carries no reduction element, so the field is expected to come back as an
        // empty string rather than cause an error.
        EXPECT_EQ(values.ReducaoIbsUf, "");
        EXPECT_EQ(values.AliquotaEfetivaCbs, "0.36");
        EXPECT_EQ(values.ValorIbsUf, "0.04");
        EXPECT_EQ(values.ValorIbsMun, "0.00");
        // vIBSTot is read as given (0.04), which here equals the UF 0.04 plus the municipal 0.00.
        EXPECT_EQ(values.ValorIbsTotal, "0.04");
        EXPECT_EQ(values.ValorCbs, "0.14");
        EXPECT_EQ(values.ValorTotalNota, "40.00");
    }
}

// A well-formed note lacking the group is not an error: Present is false and every value stays
// empty.
TEST(IbsCbsValues, ANoteWithoutTheGroupIsToldApartFromOneThatCannotBeRead)
{
    const engine::IbsCbsValues none = engine::ReadIbsCbsValues(
        R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse"><infNFSe><nNFSe>1</nNFSe></infNFSe></NFSe>)");
    EXPECT_FALSE(none.Present);
    EXPECT_EQ(none.ValorCbs, "");
    // The call sits in a lambda so ThrowsMessage can run it; unclosed tags must raise
    // EmvlNFSeException whose message mentions "IBS e a CBS".
    EXPECT_THAT([] { (void)engine::ReadIbsCbsValues("<NFSe><infNFSe>"); },
                testing::ThrowsMessage<EmvlNFSeException>(testing::HasSubstr("IBS e a CBS")));
}
