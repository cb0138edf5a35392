/*
 * Holds a pointer to an engine it does not own and routes the batch's work through it. TX2
 * conversion goes through a proxy over the engine, and answers are read by an AnswerReader built
 * from the collection's rows file. The reader is cached under the city and collection name and is
 * rebuilt when either changes or when SetComponenteNFSe drops it.
 */
#include "engine/answers/mvlLavantoX.h"

#include "engine/base/mvlExceptions.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "platform/IniFile.h"
#include "platform/TextRules.h"

void TmvlLavantoX::SetComponenteNFSe(TmvlNFSeAbrasf* engine)
{
    m_engine = engine;
    m_reader.reset();
    m_rowsKey.clear();
}

TmvlNFSeAbrasf& TmvlLavantoX::Engine() const
{
    if (m_engine == nullptr) {
        throw EmvlNFSeProxyException("Componente NFSe não instanciado");
    }
    return *m_engine;
}

std::string TmvlLavantoX::Cidade() const
{
    // An absent engine gives an empty city here instead of throwing.
    return m_engine == nullptr ? std::string() : m_engine->Cidade();
}

void TmvlLavantoX::SetCidade(std::string_view value)
{
    Engine().SetCidade(value);
}

void TmvlLavantoX::Progress(const std::string& message) const
{
    if (m_OnProgress) {
        m_OnProgress(message);
    }
}

std::string TmvlLavantoX::ConverterTx2(std::string_view arquivoTx2, std::string_view extras)
{
    Progress("Convertendo o arquivo TX2 em XML");
    TmvlProxyNFSe proxy(&Engine());
    std::string xml = proxy.GerarXMLPorTX2(arquivoTx2, extras);
    if (platform::Trim(xml).empty()) {
        throw EmvlNFSeException("Não foi possível transformar o arquivo tx2 em xml.");
    }
    return xml;
}

const engine::AnswerReader& TmvlLavantoX::Reader()
{
    TmvlNFSeAbrasf& nfse = Engine();
    nfse.CarregarLocais();
    // CarregarLocais runs on every call, before the key is built. The key joins city and
    // collection with "|".
    const std::string key = nfse.Cidade() + "|" + nfse.ConfiguracoesWebService().CollectionName;
    if (!m_reader || key != m_rowsKey) {
        // The reset comes first so that no reader of the previous collection survives if loading
        // or parsing the rows throws. The next call then tries to load again.
        m_reader.reset();
        const std::string text = nfse.CarregarModelo(engine::kAnswerRowsFile);
        m_reader =
            std::make_unique<engine::AnswerReader>(engine::AnswerRows::FromIni(platform::IniFile::FromText(text)));
        m_rowsKey = key;
    }
    return *m_reader;
}

void TmvlLavantoX::CarregarRegras()
{
    (void)Reader();
}

engine::AnswerResult TmvlLavantoX::LerResposta(engine::AnswerKind kind, std::string_view resposta)
{
    Progress("Lendo a resposta da prefeitura");
    return Reader().Read(kind, resposta);
}

std::string TmvlLavantoX::RespostaCsv(engine::AnswerKind kind, std::string_view resposta)
{
    return engine::AnswerCsv(LerResposta(kind, resposta), m_DelimitadorDoCampo, m_DelimitadorDaLinha);
}

std::string TmvlLavantoX::Mismatch(const engine::AnswerResult& result, const engine::SentBatch& sent)
{
    return engine::AnswerMismatch(result, sent, Reader().Rows().Note);
}
