/*
 * Turns the text of a rows file into AnswerRows: each answer kind's section is read key by key
 * into root lists, paths and flags, and the shared "Nota" section gives each note field its path.
 * Path values are split into "|" alternatives and each alternative into "/" steps, while list
 * values are split on "|" alone. A section without roots stops the whole read with an exception,
 * so partly filled rows are never returned.
 */
#include "engine/answers/AnswerRows.h"

#include "engine/base/mvlExceptions.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/TextRules.h"

namespace engine {

namespace {

constexpr std::string_view kNoteSection = "Nota";

// Items are trimmed and blank ones dropped, so " a | |b" gives {"a", "b"} and empty text gives no
// items. With no bar left, substr takes the rest and the loop returns after keeping it.
std::vector<std::string> SplitList(std::string_view text)
{
    std::vector<std::string> items;
    while (true) {
        const size_t bar = text.find('|');
        const std::string_view item = platform::Trim(text.substr(0, bar));
        if (!item.empty()) {
            items.emplace_back(item);
        }
        if (bar == std::string_view::npos) {
            return items;
        }
        text.remove_prefix(bar + 1);
    }
}

// An empty name, from a leading slash or from "//", marks only the next named step as reaching any
// depth. For example, "//Confirmacao/DataHora" gives Confirmacao at any depth, then DataHora as a
// direct child. A leading "@" is stripped and marks the step an attribute.
std::vector<AnswerPath::Step> ParseSteps(std::string_view text)
{
    std::vector<AnswerPath::Step> steps;
    bool anyDepth = false;
    while (!text.empty()) {
        const size_t slash = text.find('/');
        const std::string_view name = platform::Trim(text.substr(0, slash));
        if (name.empty()) {
            anyDepth = true;
        } else {
            AnswerPath::Step step;
            step.Attribute = name.starts_with('@');
            step.Name = std::string(step.Attribute ? name.substr(1) : name);
            step.AnyDepth = anyDepth;
            steps.push_back(std::move(step));
            anyDepth = false;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        text.remove_prefix(slash + 1);
    }
    return steps;
}

} // namespace

// A value outside the five kinds falls through the switch to an empty section name.
std::string_view AnswerKindSection(AnswerKind kind)
{
    switch (kind) {
    case AnswerKind::SyncSend:
        return "EnvioSincrono";
    case AnswerKind::AsyncSend:
        return "EnvioAssincrono";
    case AnswerKind::LotQuery:
        return "ConsultaLote";
    case AnswerKind::Cancel:
        return "Cancelamento";
    case AnswerKind::RpsQuery:
        return "ConsultaRps";
    }
    return {};
}

// Alternatives that yield no steps, such as a blank one or a lone "/", are dropped. Text from a
// missing key therefore gives an Empty path, while Text keeps the trimmed original.
AnswerPath::AnswerPath(std::string_view text)
    : m_text(platform::Trim(text))
{
    for (const std::string& alternative : SplitList(text)) {
        std::vector<Step> steps = ParseSteps(alternative);
        if (!steps.empty()) {
            m_alternatives.push_back(std::move(steps));
        }
    }
}

AnswerRows AnswerRows::FromIni(const platform::IniFile& ini)
{
    AnswerRows rows;
    const auto path = [&ini](std::string_view section, std::string_view key) {
        return AnswerPath(ini.ReadString(section, key, ""));
    };
    const auto list = [&ini](std::string_view section, std::string_view key) {
        return SplitList(ini.ReadString(section, key, ""));
    };
    // Each kind fills the slot of Kinds indexed by its enumerator. Keys missing from a section
    // read as empty text, which gives empty lists, Empty paths and false flags.
    for (const AnswerKind kind : {AnswerKind::SyncSend, AnswerKind::AsyncSend, AnswerKind::LotQuery, AnswerKind::Cancel,
                                  AnswerKind::RpsQuery}) {
        const std::string_view s = AnswerKindSection(kind);
        AnswerKindRows& k = rows.Kinds[static_cast<int>(kind)];
        k.Roots = list(s, "Raiz");
        // Thrown on the first section without roots, so the kinds after it are not read.
        if (k.Roots.empty()) {
            throw EmvlNFSeException(
                platform::Format("Regras de leitura de respostas incompletas: seção \"%s\" sem a chave \"Raiz\"", s));
        }
        k.Results = list(s, "Resultado");
        k.Notes = path(s, "Notas");
        k.Protocol = path(s, "Protocolo");
        k.Lot = path(s, "Lote");
        k.NoteNumber = path(s, "NumeroNfse");
        k.CancelDate = path(s, "DataCancelamento");
        k.Confirmed = path(s, "Confirmacao");
        k.Situation = path(s, "Situacao");
        k.SituationProcessing = list(s, "Situacao.EmProcessamento");
        k.SituationError = list(s, "Situacao.Erro");
        k.SituationSuccess = list(s, "Situacao.Sucesso");
        k.Messages = path(s, "Mensagens");
        k.MessageCode = path(s, "Mensagem.Codigo");
        k.MessageText = path(s, "Mensagem.Texto");
        k.MessageCorrection = path(s, "Mensagem.Correcao");
        k.Alerts = path(s, "Alertas");
        // The alert paths fall back to the message paths only when the key is absent. A key
        // present with an empty value gives an Empty path instead.
        k.AlertCode = ini.ValueExists(s, "Alerta.Codigo") ? path(s, "Alerta.Codigo") : k.MessageCode;
        k.AlertText = ini.ValueExists(s, "Alerta.Texto") ? path(s, "Alerta.Texto") : k.MessageText;
        k.ProcessingCodes = list(s, "EmProcessamento.Codigos");
        k.ProcessingTexts = list(s, "EmProcessamento.Textos");
        k.SuccessWhen = list(s, "SucessoCom");
        k.ProtocolMeansProcessing = ini.ReadBool(s, "ProtocoloSemSucessoEmProcessamento", false);
        k.SuccessReason = path(s, "MotivoSucesso");
        k.NotesWithoutRps = ini.ReadBool(s, "NotasSemRps", false);
    }
    // Pointers to members pair each key of the "Nota" section with the field it fills.
    static constexpr std::pair<std::string_view, AnswerPath AnswerNoteRows::*> kNoteFields[] = {
        {"Cnpj", &AnswerNoteRows::Cnpj},
        {"InscricaoMunicipal", &AnswerNoteRows::MunicipalRegistration},
        {"SerieRps", &AnswerNoteRows::RpsSeries},
        {"NumeroRps", &AnswerNoteRows::RpsNumber},
        {"NumeroNfse", &AnswerNoteRows::NfseNumber},
        {"DataEmissao", &AnswerNoteRows::IssueDate},
        {"CodigoVerificacao", &AnswerNoteRows::VerificationCode},
        {"Situacao", &AnswerNoteRows::Situation},
        {"DataCancelamento", &AnswerNoteRows::CancelDate},
        {"ChaveCancelamento", &AnswerNoteRows::CancelKey},
        {"Tipo", &AnswerNoteRows::Type},
        {"Motivo", &AnswerNoteRows::Reason},
        {"IdDps", &AnswerNoteRows::DpsId},
    };
    for (const auto& [key, member] : kNoteFields) {
        rows.Note.*member = path(kNoteSection, key);
    }
    return rows;
}

} // namespace engine
