/*
 * Tests how collections are registered by name, how a collection holds its operations under
 * aliases, and how the engine picks a city's collection before it runs an operation. The factory
 * tests register a creator function and then call Criar to get a new object on each call. The
 * alias tests fill two sample collections, one of which replaces an item of the other. The last
 * test runs the engine against a local CitySim server and rewrites nfseLocais.ini between steps to
 * show that the city's collection is chosen again at each operation.
 */
#include "engine/mvlCollection.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/mvlNFSe.h"
#include "tests/engine/CollectionTestSupport.h"
#include "tools/citysim/CitySim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// A collection with no items whose ClassName is "Vazia", so the test can check what the factory
// built.
class Vazia : public TmvlNFSeCollection
{
public:
    const char* ClassName() const override { return "Vazia"; }
};

// Creator passed by pointer to Registrar, and called by Criar each time it runs.
std::unique_ptr<TmvlNFSeCollection> MakeVazia()
{
    return std::make_unique<Vazia>();
}

} // namespace

TEST(TmvlCollectionFactory, NamesAreUniqueWithoutRegardToCase)
{
    TmvlCollectionFactory& factory = TmvlCollectionFactory::Instance();
    // The name has spaces around it, yet "TESTEFABRICA" below counts as a duplicate, so names are
    // trimmed and compared without regard to case. The error quotes the name as it was passed.
    factory.Registrar(" TesteFabrica ", &MakeVazia);
    EXPECT_THAT([&] { factory.Registrar("TESTEFABRICA", &MakeVazia); },
                ThrowsMessage<EmvlNFSeCollectionException>(StrEq("Coleção \"TESTEFABRICA\" já foi registrada.")));
    // A name made only of spaces trims to empty and is refused with its own message.
    EXPECT_THAT([&] { factory.Registrar("  ", &MakeVazia); },
                ThrowsMessage<EmvlNFSeCollectionException>(StrEq("Nome da coleção está vazio")));
    EXPECT_THAT([&] { (void)factory.Criar("Inexistente"); },
                ThrowsMessage<EmvlNFSeCollectionException>(StrEq("Coleção \"Inexistente\" não foi encontrada.")));

    // Made anew each time, named as asked.
    auto first = factory.Criar("testefabrica");
    // Both calls find the one registration despite their different case.
    auto second = factory.Criar("TesteFabrica");
    EXPECT_NE(first.get(), second.get());
    // Name() keeps the spelling given to Criar, not " TesteFabrica " as registered.
    EXPECT_EQ(first->Name(), "testefabrica");
    EXPECT_STREQ(first->ClassName(), "Vazia");
}

TEST(TmvlCollection, AliasesReplacementAndLookup)
{
    // RegistrarItens adds the collection's five operations, and Aliases lists them in the order
    // they were registered.
    tests::TesteColecaoUm collection;
    collection.RegistrarItens();
    EXPECT_THAT(collection.Itens().Aliases(),
                ElementsAre("CorrigirXml", "ExtractEscapedContent", "AssinarXML_ViaProxy", "Enviar_ViaProxy",
                            "ConsultarLote_ViaProxy"));

    // An unnamed operation goes by its class name; a named one by its trimmed alias.
    collection.Registrar(std::make_unique<tests::TesteCorrigirXml>(), "  ");
    collection.Registrar(std::make_unique<tests::TesteCorrigirXml>(), " Outra ");
    // The blank alias trimmed to nothing, so the item is found under its class name.
    EXPECT_NE(collection.Itens().Find("TesteCorrigirXml"), nullptr);
    // Lookup is by the trimmed alias and ignores case.
    EXPECT_NE(collection.Itens().Find("outra"), nullptr);

    // Alias clashes are checked without regard to case against "Enviar_ViaProxy".
    EXPECT_THAT([&] { collection.Registrar(std::make_unique<tests::TesteCorrigirXml>(), "ENVIAR_VIAPROXY"); },
                ThrowsMessage<EmvlNFSeCollectionException>(StrEq("O apelido \"ENVIAR_VIAPROXY\" já está em uso")));
    EXPECT_THAT([&] { (void)collection.Item("Inexistente"); },
                ThrowsMessage<EmvlNFSeCollectionException>(StrEq("Comando \"Inexistente\" não foi encontrado")));

    // The same object twice is refused, and still belongs to the list once.
    TmvlCollectionItem& existing = collection.Item("Outra");
    // The message gives the new alias with the item's class name in brackets, then the alias it
    // already has.
    EXPECT_THAT([&] { collection.Registrar(std::unique_ptr<TmvlCollectionItem>(&existing), "Terceira"); },
                ThrowsMessage<EmvlNFSeCollectionException>(StrEq(
                    "Item \"Terceira (TesteCorrigirXml)\" já foi registrado anteriormente com o apelido \"Outra\"")));

    // Each object registers its parameters once, when it joins the list.
    EXPECT_EQ(collection.Item("enviar_viaproxy").Parametros().DelimitedText(), "XML=|Extras=");

    // The second collection registers its own Enviar_ViaProxy over the one it inherits.
    tests::TesteColecaoDois derived;
    derived.RegistrarItens();
    // Still five items, so the replacement took the old item's place and did not add a new one.
    EXPECT_EQ(derived.Itens().Count(), 5u);
    auto& replaced = dynamic_cast<tests::TesteSOAPItem&>(derived.Item("Enviar_ViaProxy"));
    EXPECT_EQ(replaced.RetornaNomeServico(), "EnviarLoteDois");
    // A registered item points back to the collection that owns it.
    EXPECT_EQ(replaced.Collection(), &derived);
}

TEST(TmvlNFSeAbrasf, TheCityChoosesTheCollectionBeforeEveryOperation)
{
    // A local server that speaks the ABRASF dialect under /nfse; the engine folder's addresses
    // point at it.
    tools::CitySim sim;
    sim.UseAbrasfDialect("/nfse");
    sim.Start();
    const std::string root = tests::MakeCollectionEngineFolder(sim.BaseUrl() + "/nfse");
    TmvlNFSe engine(root);

    // No city has been set, so any operation is refused before a collection is looked up.
    EXPECT_THAT(
        [&] { (void)engine.ExecutarComando("Enviar_ViaProxy"); },
        ThrowsMessage<EmvlNFSeException>(StrEq("É necessário selecionar uma Cidade antes de executar uma operação.")));

    engine.CarregarLocais();
    engine.SetCidade("CIDADEUMXX");
    TmvlCollectionItem& first = engine.ObterComando("Enviar_ViaProxy");
    ASSERT_NE(engine.Colecao(), nullptr);
    EXPECT_STREQ(engine.Colecao()->ClassName(), "TesteColecaoUm");
    // Kept while the city's collection stays the same.
    EXPECT_EQ(&engine.ObterComando("ENVIAR_VIAPROXY"), &first);

    // first is written to after this SetCidade but before the next ObterComando.
    engine.SetCidade("CIDADEDOISXX");
    first.Parametros().SetValue("XML",
                                "<EnviarLoteRpsEnvio><LoteRps><NumeroLote>7</NumeroLote></LoteRps>"
                                "</EnviarLoteRpsEnvio>");
    TmvlCollectionItem& second = engine.ObterComando("Enviar_ViaProxy");
    EXPECT_STREQ(engine.Colecao()->ClassName(), "TesteColecaoDois");
    // Name() is lowercase while ClassName keeps its case.
    EXPECT_EQ(engine.Colecao()->Name(), "testecolecaodois");
    second.Parametros().SetValue("XML",
                                 "<EnviarLoteRpsEnvio><LoteRps><NumeroLote>7</NumeroLote></LoteRps>"
                                 "</EnviarLoteRpsEnvio>");
    engine.ExecutarComando("Enviar_ViaProxy");
    // The SOAPAction pairs the ABRASF namespace with the replaced item's service name,
    // "EnviarLoteDois".
    EXPECT_EQ(sim.LastRequest().SoapAction, "http://www.abrasf.org.br/nfse/EnviarLoteDois");

    EXPECT_THAT(
        [&] { (void)engine.ExecutarComando("CancelarNota_ViaProxy"); },
        ThrowsMessage<EmvlNFSeCollectionException>(StrEq("Comando \"CancelarNota_ViaProxy\" não foi encontrado")));

    // A city whose collection is not registered.
    tests::WriteFile(root + "nfseLocais.ini",
                     "[LOCAIS]\nCIDADETRESXX=9999993\n[CIDADETRESXX]\nCollectionName=Desconhecida00\n");
    // The locals file now sends CIDADETRESXX to a collection name the factory does not know.
    engine.CarregarLocais();
    engine.SetCidade("CIDADETRESXX");
    try {
        (void)engine.ObterComando("Enviar_ViaProxy");
        FAIL() << "nenhum erro";
    } catch (const EmvlNFSeException& error) {
        // The error arrives as the base engine exception, with the factory's "not found" text.
        EXPECT_STREQ(error.ClassName(), "EmvlNFSeException");
        EXPECT_STREQ(error.what(), "Coleção \"Desconhecida00\" não foi encontrada.");
    }

    // Each operation reads the settings again: a file rewritten in place, the same size and
    // within the same clock tick, counts at once.
    tests::WriteFile(root + "nfseLocais.ini",
                     "[LOCAIS]\nCIDADETRESXX=9999993\n[CIDADETRESXX]\nCollectionName=TesteColecaoUm\n");
    (void)engine.ObterComando("Enviar_ViaProxy");
    // CarregarLocais was not called again, yet the rewritten file takes effect at this operation.
    EXPECT_STREQ(engine.Colecao()->ClassName(), "TesteColecaoUm");
}
