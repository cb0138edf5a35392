#pragma once

#include "engine/mvlCollectionItem.h"
#include "providers/NacionalDps.h"
#include "providers/mvlAbrasfCollection.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TmvlCollection;

// What the collections with models of their own (São Paulo and Blumenau, DSF, SIGISS) share:
// the lot's header values, the proxy operations' shape and steps, and the operations that read
// a model's documents. A new own model brings its templates, its rows and the steps that differ.
namespace providers::own {

// The number of a lot the city took, in the answers that open with Cabecalho/Sucesso.
inline constexpr std::string_view kLoteAceito =
    R"(//*[local-name()="Sucesso" and text()="true"]/..//*[local-name()="NumeroLote"])";

// What a lot's header says of its RPS: the city refuses a lot whose header disagrees with them.
struct LotSummary
{
    double Servicos = 0;
    double Deducoes = 0;
    std::string Inicio;
    std::string Fim;
};
LotSummary SummarizeLot(const nacional::Tx2Batch& batch);

// The note number a cancel key starts with ("número_…"); an empty one fails.
std::string CancelKeyNumber(const TmvlParams& params);

// A lot consult's answer as the batch reads it when it asks for the header, else as it came:
// the numbers `canceledXPath` finds are the cancelled notes; a Sucesso true (and a note, where
// `noteXPath` names one) means notes, a Sucesso false errors.
std::string LotConsultAnswer(const TmvlParams& params, std::string_view answer, std::string_view canceledXPath,
                             std::string_view noteXPath = {});

// The proxy operations of an own model: the batch's parameters, then "Extras".
class ProxyItem : public TmvlCollectionItem
{
public:
    ProxyItem(const char* className, std::initializer_list<const char*> parameters)
        : m_className(className)
        , m_parameters(parameters)
    { }
    const char* ClassName() const override { return m_className; }
    void RegisterParams() override;

private:
    const char* m_className;
    std::vector<const char*> m_parameters;
};

// The TX2 conversion of an own model: the model writes the lot, the common step delivers it with
// the city's line breaks and the caller's delimiter.
class LotFromTx2Item : public TmvlGerarXMLPorTX2_ProxyNFSeAbrasf
{
public:
    explicit LotFromTx2Item(std::string_view rpsXPath)
        : m_rpsXPath(rpsXPath)
    { }

protected:
    std::string RpsElementXPath() const override { return m_rpsXPath; }
    std::string Deliver(TmvlNFSeAbrasf& engine, std::string xml, const std::string& lineDelimiter);

private:
    std::string m_rpsXPath;
};

// The print register of an own model: a lot's RPS as sent, a consult's notes each with the RPS
// its pointer file leads to. The model says which pointer files a note's key fields name (tried
// in order) and where its RPS lies in the request log.
class RegisterItem : public TmvlGerarRegisterXmlNFSeAbrasf
{
public:
    RegisterItem(const char* className, std::string_view rpsXPath, std::string_view noteXPath,
                 std::initializer_list<const char*> keyFields)
        : m_className(className)
        , m_rpsXPath(rpsXPath)
        , m_noteXPath(noteXPath)
        , m_keyFields(keyFields)
    { }
    const char* ClassName() const override { return m_className; }

protected:
    std::string RpsXPath() const override { return m_rpsXPath; }
    std::string NoteXPath() const override { return m_noteXPath; }
    std::string RegisterFromConsult(TmvlNFSeAbrasf& engine, const std::string& xml,
                                    const std::string& rpsLogEnvio) override;
    virtual std::vector<std::string> PointerNames(TmvlNFSeAbrasf& engine, const std::vector<std::string>& key) const;
    virtual std::string RpsOfLog(const std::string& log, const std::vector<std::string>& key) const;

private:
    const char* m_className;
    std::string m_rpsXPath;
    std::string m_noteXPath;
    std::vector<const char*> m_keyFields;
};

// The operations that read the model's documents, in the order the registry lists them: the
// print register, the key, the common fields (from the rows `fieldsModel` ships), the
// collection's line-break text (its row's) and the embedded content.
void RegisterReadingOperations(TmvlCollection& collection, std::unique_ptr<TmvlCollectionItem> registerItem,
                               const char* fieldsModel, std::string_view lineBreak);

} // namespace providers::own
