#pragma once

#include "engine/answers/AnswerIdentity.h"
#include "engine/answers/AnswerReader.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TmvlNFSeAbrasf;

// The batch's converter and answer reader for the engine's city: the TX2 batch becomes the
// request XML through the engine's own conversion, and each answer of the city becomes one
// result through the rows of the city's collection ("Respostas.ini" among its templates, a
// city's own copy first).
class TmvlLavantoX
{
public:
    using TProgressEvent = std::function<void(const std::string& message)>;

    TmvlLavantoX() = default;
    explicit TmvlLavantoX(TmvlNFSeAbrasf* engine)
        : m_engine(engine)
    { }
    TmvlLavantoX(const TmvlLavantoX&) = delete;
    TmvlLavantoX& operator=(const TmvlLavantoX&) = delete;

    // The engine is owned elsewhere; its owner clears this before freeing it.
    TmvlNFSeAbrasf* ComponenteNFSe() const { return m_engine; }
    void SetComponenteNFSe(TmvlNFSeAbrasf* engine);

    // The engine's city; setting it sets the engine's.
    std::string Cidade() const;
    void SetCidade(std::string_view value);

    const std::string& DelimitadorDaLinha() const { return m_DelimitadorDaLinha; }
    void SetDelimitadorDaLinha(std::string_view value) { m_DelimitadorDaLinha = value; }
    const std::string& DelimitadorDoCampo() const { return m_DelimitadorDoCampo; }
    void SetDelimitadorDoCampo(std::string_view value) { m_DelimitadorDoCampo = value; }

    void SetOnProgress(TProgressEvent handler) { m_OnProgress = std::move(handler); }

    // The request XML of a TX2 batch; `extras` as the engine's conversion takes them
    // (";EnvioSincrono=true"). A failure, or an empty result, raises an engine error.
    std::string ConverterTx2(std::string_view arquivoTx2, std::string_view extras);

    // The answer of a city as the batch reads it; an answer the rows cannot read is an error
    // with the reason "Resposta não reconhecida". A collection without rows raises.
    engine::AnswerResult LerResposta(engine::AnswerKind kind, std::string_view resposta);
    // Reads the rows of the city's collection, raising what keeps them from being read (no
    // rows among the collection's templates, a section missing): a city whose answers could
    // not be read is refused before anything is sent.
    void CarregarRegras();
    // The same result as text for display (AnswerCsv with this object's delimiters).
    std::string RespostaCsv(engine::AnswerKind kind, std::string_view resposta);
    // Why the result may not be stored for what was sent (engine::AnswerMismatch by the
    // collection's rows); empty when it may.
    std::string Mismatch(const engine::AnswerResult& result, const engine::SentBatch& sent);

private:
    TmvlNFSeAbrasf& Engine() const;
    const engine::AnswerReader& Reader();
    void Progress(const std::string& message) const;

    TmvlNFSeAbrasf* m_engine = nullptr;
    std::string m_DelimitadorDaLinha = "\r\n";
    std::string m_DelimitadorDoCampo = ";";
    TProgressEvent m_OnProgress;
    // The rows of the collection they were read for; read again when the city changes.
    std::string m_rowsKey;
    std::unique_ptr<engine::AnswerReader> m_reader;
};
