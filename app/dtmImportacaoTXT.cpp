/*
 * Imports one integrator text file and always answers it with a .RET file next to it. The file
 * either asks to cancel an issued NFS-e or brings an RPS to store in NFSE_RPS and send.
 * ImportarArquivo first proves the answer can be written, then reads the file and hands it to
 * Cancelar or Importar inside m_CmTransaction, and every failure path still writes an answer.
 * Importar checks the amounts, the issuer, any replacement, IBS/CBS and column sizes before it
 * writes anything. VerificarDuplicidade then reuses an earlier row or inserts a new one, and
 * TdmLoteRPS sends it. All queries run one after another through the single statement m_IBSQL.
 */
#include "app/dtmImportacaoTXT.h"

#include "app/Substituicao.h"
#include "app/dtmCidadeIBGE.h"
#include "app/dtmLoteRPS.h"
#include "engine/config/TaxReformTables.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/forms/MessageBox.h"
#include "platform/AtomicFile.h"
#include "platform/Cp1252.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

namespace app {
namespace {

// Texts that reach the one-line Erro entry of an answer.
std::string UmaLinha(std::string_view text)
{
    std::string out;
    bool pendingBlank = false;
    // Each run of CR/LF becomes one blank between texts, and breaks at either end add nothing.
    // Example: "a\r\n\r\nb\n" gives "a b".
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank && !out.empty()) {
            out += ' ';
        }
        pendingBlank = false;
        out += c;
    }
    return std::string(platform::Trim(out));
}

} // namespace

std::string NomeArquivoRetorno(const std::string& inputFile)
{
    // With no slash, find_last_of returns npos and npos + 1 wraps to 0, so name always marks where
    // the bare file name starts.
    const size_t name = inputFile.find_last_of('/') + 1;
    const size_t dot = inputFile.find_last_of('.');
    // A dot counts only when it falls in the file name itself. Example: "/x/in.txt" gives
    // "/x/in.RET", but "/a.b/file" gives "/a.b/file.RET".
    const std::string stem = dot != std::string::npos && dot >= name ? inputFile.substr(0, dot) : inputFile;
    return stem + ".RET";
}

void AfastarRetornoAnterior(const std::string& inputFile)
{
    const std::string fileName = NomeArquivoRetorno(inputFile);
    const platform::PathKind kind = platform::KindOf(fileName);
    // A folder with the answer's name is refused with a message naming it; it is never moved
    // aside.
    if (kind == platform::PathKind::Folder) {
        throw std::runtime_error("Há uma pasta com o nome do arquivo de retorno " + fileName +
                                 ": remova-a ou renomeie-a para que o retorno possa ser gravado.");
    }
    // An existing answer is never overwritten but kept under the first free numbered name.
    // Example: "in.RET" becomes "in.RET2", or "in.RET3" when "in.RET2" is taken.
    if (kind == platform::PathKind::File) {
        int n = 2;
        // Any path kind counts as taken, so a folder named "in.RET2" is skipped as well.
        while (platform::KindOf(fileName + std::to_string(n)) != platform::PathKind::Missing) {
            ++n;
        }
        const std::string older = fileName + std::to_string(n);
        std::error_code error;
        std::filesystem::rename(fileName, older, error);
        if (error) {
            throw std::runtime_error("Não foi possível renomear o retorno anterior " + fileName + " para " + older +
                                     " (" + error.message() +
                                     "): confira as permissões do arquivo e da pasta (e se o arquivo não está "
                                     "protegido contra alterações).");
        }
    }
}

void GravarRetorno(const std::string& inputFile, const std::vector<std::string>& lines)
{
    // The previous answer is moved aside first, so the new answer never replaces it.
    AfastarRetornoAnterior(inputFile);
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    // Whole or not at all: the integrator reads a cut answer (a full disk) as a complete one.
    platform::WriteFileAtomically(NomeArquivoRetorno(inputFile), platform::Utf8ToCp1252Lossy(text));
}

// Proves that the answer's folder takes a new file before anything is sent, by creating and
// deleting a uniquely named probe file.
void ProvarGravacaoRetorno(const std::string& inputFile)
{
    AfastarRetornoAnterior(inputFile);
    // A folder that takes no new file would leave the lot sent and the integrator without its answer.
    const std::string answer = NomeArquivoRetorno(inputFile);
    const std::string folder = platform::ExtractFilePath(answer);
    // An empty folder part means the answer goes to the working directory. mkstemp swaps the
    // XXXXXX for a unique suffix and creates the file, so the probe never clashes with an existing
    // one.
    std::string probe = (folder.empty() ? std::string("./") : folder) + ".notavia-retorno-XXXXXX";
    // mkstemp writes the chosen name back into the buffer, which is why probe is a mutable string.
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        throw std::runtime_error("Não é possível gravar o arquivo de retorno " + answer + " (" +
                                 platform::WriteErrorText(errno) +
                                 "): confira as permissões da pasta e se ela não está protegida contra alterações.");
    }
    // The probe exists only for the test: it is closed and removed at once.
    close(fd);
    unlink(probe.c_str());
}

namespace {

bool PedidoDeCancelamento(const ArquivoImportacao& arquivo)
{
    // Only a Cancelar key whose value is SIM, in any letter case, makes the file a cancellation;
    // any other value makes it an RPS.
    return arquivo.Contem("Cancelar") && platform::UpperCp1252(arquivo.Valor("Cancelar")) == "SIM";
}

std::vector<std::string> RetornoCancelamento(const ArquivoImportacao& arquivo, bool cancelada, const std::string& erro)
{
    // Resultado is 1 for a cancelled note and 2 otherwise; the Erro line appears only when there
    // is a message.
    std::vector<std::string> lines {"CpfCnpjPrestador=" + arquivo.Valor("CpfCnpjPrestador"),
                                    "NumeroNFSe=" + arquivo.Valor("NumeroNFSe"),
                                    std::string("Resultado=") + (cancelada ? "1" : "2")};
    if (!erro.empty()) {
        lines.push_back("Erro=" + UmaLinha(erro));
    }
    return lines;
}

std::vector<std::string> RetornoRps(int numeroRps, const std::string& numeroNFSe, const std::string& codigo,
                                    const std::string& erro)
{
    // Resultado 1 needs both a note number and a verification code. The Erro line is always
    // written, and is empty when there was no error.
    const bool emitida = !numeroNFSe.empty() && !codigo.empty();
    return {"NumeroRps=" + std::to_string(numeroRps), "NumeroNFSe=" + numeroNFSe, "CodigoVerificacao=" + codigo,
            std::string("Resultado=") + (emitida ? "1" : "2"), "Erro=" + UmaLinha(erro)};
}

int InteiroOuZero(std::string_view text)
{
    const auto value = ParseInteger(text);
    // Text that is not an integer within int range becomes 0, which VerificarDuplicidade refuses
    // as a lot or RPS number. Example: "3000000000" gives 0.
    return value && *value >= INT32_MIN && *value <= INT32_MAX ? static_cast<int>(*value) : 0;
}

} // namespace

// Answers even when the input cannot be read: the file is then taken as empty, so the answer is
// the RPS kind with NumeroRps 0.
void ResponderFalha(const std::string& inputFile, const std::string& erro)
{
    std::optional<ArquivoImportacao> arquivo;
    try {
        arquivo = ArquivoImportacao::Ler(inputFile);
    } catch (const std::exception&) {
        arquivo = ArquivoImportacao();
    }
    if (PedidoDeCancelamento(*arquivo)) {
        GravarRetorno(inputFile, RetornoCancelamento(*arquivo, false, erro));
    } else {
        GravarRetorno(inputFile, RetornoRps(InteiroOuZero(arquivo->Valor("NumeroRps")), {}, {}, erro));
    }
}

} // namespace app

namespace {

using app::Currency;

// The screen and form names under which Log writes the import's entries to the user log.
const char* const kTela = "Gerenciamento RPS";
const char* const kFormName = "frmGerenciadorRPS";

// A refused amount: the file is answered, never imported with a wrong value.
class ValorInvalido : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// More than two decimals that are not zeros: the lot carries cents, so the row would keep an
// amount other than the one the city is sent.
bool MaisQueCentavos(std::string_view text)
{
    text = platform::Trim(text);
    // The last "." or "," is taken as the decimal point. Example: "10.500" passes because the
    // digits after the first two are zeros, while "10.505" is refused; a text with no separator
    // passes.
    const size_t point = text.find_last_of(".,");
    if (point == std::string_view::npos) {
        return false;
    }
    const std::string_view decimals = text.substr(point + 1);
    return decimals.size() > 2 && decimals.substr(2).find_first_not_of('0') != std::string_view::npos;
}

// An amount (or a rate) of the file. A required one that is absent or empty refuses the file: only an
// explicit 0 is zero. An optional one left empty is zero.
Currency Valor(const app::ArquivoImportacao& arquivo, const char* key, bool required = false)
{
    const std::string text = arquivo.Valor(key);
    // Text made only of blanks counts as empty.
    if (platform::Trim(text).empty()) {
        if (!required) {
            return {};
        }
        // An absent key and an empty key get different messages, because only the empty one has a
        // line to name.
        if (!arquivo.Contem(key)) {
            throw ValorInvalido(std::string("O arquivo não traz ") + key +
                                ", e a nota sairia com valor 0,00: escreva o valor no arquivo (0 só se for mesmo "
                                "zero).");
        }
        throw ValorInvalido(std::string(key) + " está vazio na linha " + std::to_string(arquivo.Linha(key)) +
                            ", e a nota sairia com valor 0,00: escreva o valor no arquivo (0 só se for mesmo zero).");
    }
    // Points become commas so ParseCurrency gets the same text for "12.50" and "12,50".
    std::string comma = text;
    for (char& c : comma) {
        if (c == '.') {
            c = ',';
        }
    }
    const auto value = app::ParseCurrency(comma);
    if (!value) {
        throw ValorInvalido(std::string("Valor inválido em ") + key + ": " + text);
    }
    // The cents rule applies only to keys that start with Valor; rates such as AliquotaISS may
    // carry more decimals.
    if (std::string_view(key).starts_with("Valor") && MaisQueCentavos(text)) {
        throw ValorInvalido(std::string("Valor inválido em ") + key + ": " + text +
                            " tem mais de duas casas decimais, e a nota leva centavos: arredonde o valor no arquivo.");
    }
    return *value;
}

TDadosImportacao LerDados(const app::ArquivoImportacao& a)
{
    TDadosImportacao d;
    // The provider, taker and municipal registration documents keep only their digits;
    // InscricaoEstadualTomador is kept as written and reduced to digits only when it is measured
    // and inserted.
    d.CpfCnpjPrestador = platform::DigitsOnly(a.Valor("CpfCnpjPrestador"));
    d.NumeroLote = app::InteiroOuZero(a.Valor("NumeroLote"));
    d.NumeroRps = app::InteiroOuZero(a.Valor("NumeroRps"));
    d.CodigoItemListaServico = a.Valor("CodigoItemListaServico");
    d.CodigoTributacaoMunicipio = a.Valor("CodigoTributacaoMunicipio");
    d.DiscriminacaoServico = a.Valor("DiscriminacaoServico");
    // ValorServicos is the only required amount; a ValorInvalido from any of these calls ends the
    // read, and Importar answers it.
    d.ValorServicos = Valor(a, "ValorServicos", true);
    d.ValorPis = Valor(a, "ValorPis");
    d.ValorCofins = Valor(a, "ValorCofins");
    d.ValorIr = Valor(a, "ValorIr");
    d.ValorCsll = Valor(a, "ValorCsll");
    d.ValorIssRetido = Valor(a, "ValorIssRetido");
    d.AliquotaISS = Valor(a, "AliquotaISS");
    d.AliquotaPIS = Valor(a, "AliquotaPIS");
    d.AliquotaCOFINS = Valor(a, "AliquotaCOFINS");
    d.AliquotaIR = Valor(a, "AliquotaIR");
    d.AliquotaCSLL = Valor(a, "AliquotaCSLL");
    d.CpfCnpjTomador = platform::DigitsOnly(a.Valor("CpfCnpjTomador"));
    d.RazaoSocialTomador = a.Valor("RazaoSocialTomador");
    d.InscricaoMunicipalTomador = platform::DigitsOnly(a.Valor("InscricaoMunicipalTomador"));
    d.InscricaoEstadualTomador = a.Valor("InscricaoEstadualTomador");
    d.EnderecoTomador = a.Valor("EnderecoTomador");
    d.NumeroTomador = a.Valor("NumeroTomador");
    d.ComplementoTomador = a.Valor("ComplementoTomador");
    d.BairroTomador = a.Valor("BairroTomador");
    d.CodigoCidadeTomador = a.Valor("CodigoCidadeTomador");
    d.CidadeTomador = a.Valor("CidadeTomador");
    d.UfTomador = a.Valor("UfTomador");
    d.CepTomador = a.Valor("CepTomador");
    d.EmailTomador = a.Valor("EmailTomador");
    d.TipoDocumentoTomador = app::InteiroOuZero(a.Valor("TipoDocumentoTomador"));
    // The IBS/CBS values are read per field definition. IbsCbsPresentes records, in the same
    // order, whether each key was in the file at all, so a key written empty can be told apart
    // from one left out.
    d.IbsCbs = app::LerValoresIbsCbs([&](const app::CampoIbsCbs& campo) { return a.Valor(campo.Chave); });
    for (const app::CampoIbsCbs& campo : app::CamposIbsCbs()) {
        d.IbsCbsPresentes.push_back(a.Contem(campo.Chave));
    }
    return d;
}

// What a row found for the same provider and lot or RPS number says about the file.
enum class Situacao
{
    // No mark of any send: such a row is deleted and replaced when the file comes again.
    NuncaEnviado,
    SemResposta, // sent, and the city's answer never came: it may hold the lot or its notes
    Pendente,    // sent asynchronously, the city's answer not yet fetched
    Emitido,     // an NFS-e exists (or existed: cancelled), whether sent synchronously or not
};

// One earlier NFSE_RPS row as VerificarDuplicidade classifies it.
struct Encontrado
{
    int Id = 0;
    // Kept as text and compared through InteiroOuZero, so "007" and "7" count as the same RPS.
    std::string NumeroRps;
    Situacao Estado = Situacao::NuncaEnviado;
};

void MostrarErro(const std::string& text)
{
    // The error goes to stderr on one line and to a message box with each CR turned into a line
    // break; the messages built here use CR to separate their parts.
    std::fprintf(stderr, "%s\n", app::UmaLinha(text).c_str());
    QString shown = QString::fromStdString(text);
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    framework::MessageBox::Error(nullptr, shown, QStringLiteral("Atenção!"));
}

} // namespace

// Both statements work in m_CmTransaction, so the deletes, inserts, queries and log entries of one
// import are committed together.
TdmImportacaoTXT::TdmImportacaoTXT(TClsDBDataModule& module)
    : m_module(module)
    , m_CmTransaction("CmTransaction")
    , m_IBSQL(&module.dbMain(), &m_CmTransaction)
    , m_DELETE(&module.dbMain(), &m_CmTransaction)
{
    m_CmTransaction.SetParams(framework::DefaultTransactionParams());
    m_CmTransaction.SetDefaultDatabase(&module.dbMain());
    // The delete is prepared once and reused for each row that VerificarDuplicidade replaces.
    m_DELETE.SetSQL("delete from NFSE_RPS where ID = :ID");
}

TdmImportacaoTXT::~TdmImportacaoTXT() = default;

void TdmImportacaoTXT::Log(int id, const std::string& text)
{
    // Log entries go through the import's own transaction, so they are committed together with the
    // rows they describe.
    m_module.WriteUserLog(&m_CmTransaction, kTela, id, text, kFormName);
}

bool TdmImportacaoTXT::ImportarArquivo(const std::string& fileName)
{
    // m_erro gathers the messages of every step, and m_resultado tells the failure path which row
    // to read, so both must start empty for each file.
    m_erro.clear();
    m_resultado = {};
    // No earlier answer may stand beside a file being processed, and nothing is sent when its
    // answer could not be written.
    try {
        // Runs before the transaction starts. When it fails no answer is written, since the answer
        // could not be written anyway.
        app::ProvarGravacaoRetorno(fileName);
    } catch (const std::exception& e) {
        MostrarErro(std::string(e.what()) + "\rO arquivo " + fileName + " não foi processado.");
        return false;
    }
    std::optional<app::ArquivoImportacao> arquivo;
    try {
        if (!m_CmTransaction.InTransaction()) {
            m_CmTransaction.StartTransaction();
        }
        // When Ler throws, arquivo stays empty and the failure path below answers through
        // ResponderFalha.
        arquivo = app::ArquivoImportacao::Ler(fileName);
        const bool cancelamento = app::PedidoDeCancelamento(*arquivo);
        if (!arquivo->Recusa().empty()) {
            // A file that says two things (or hides a part) is answered, never guessed at.
            app::GravarRetorno(fileName,
                               cancelamento ? app::RetornoCancelamento(*arquivo, false, arquivo->Recusa())
                                            : app::RetornoRps(app::InteiroOuZero(arquivo->Valor("NumeroRps")), {}, {},
                                                              arquivo->Recusa()));
        } else if (cancelamento) {
            Cancelar(fileName, *arquivo);
        } else {
            Importar(fileName, *arquivo);
        }
        // Reached for refusals too: a refused file was answered without an exception.
        m_CmTransaction.Commit();
        return true;
    } catch (const std::exception& e) {
        m_erro += e.what();
    } catch (...) {
        m_erro += "Erro desconhecido na importação.";
    }
    // What was written so far stays: a row inserted before the failure is replaced by the next
    // import of the file, never sent twice.
    try {
        // After a failure the work is committed, not rolled back. A failing commit adds its
        // message after a CR, so it shows on a line of its own.
        if (m_CmTransaction.InTransaction()) {
            m_CmTransaction.Commit();
        }
    } catch (const std::exception& e) {
        m_erro += std::string("\r") + e.what();
    }
    MostrarErro(m_erro);
    // The integrator waits for an answer: it gets one whatever ended the import.
    try {
        // With no parsed file, or for a cancellation, ResponderFalha writes the answer. Otherwise
        // it is an RPS answer that still carries a note number if the row got one.
        if (!arquivo || app::PedidoDeCancelamento(*arquivo)) {
            app::ResponderFalha(fileName, m_erro);
            return true;
        }
        Nota nota;
        // m_resultado.Id is set only once VerificarDuplicidade has returned, so an earlier failure
        // answers with no note. A failing read of the note is ignored so the answer is still
        // written.
        if (m_resultado.Id > 0) {
            try {
                nota = LerNota(m_resultado.Id);
            } catch (const std::exception&) {
            }
        }
        app::GravarRetorno(fileName,
                           app::RetornoRps(app::InteiroOuZero(arquivo->Valor("NumeroRps")), nota.Numero,
                                           nota.CodigoVerificacao, m_erro));
        return true;
    } catch (const std::exception& e) {
        MostrarErro(e.what());
    }
    // Returns false only when not even the answer could be written.
    return false;
}

void TdmImportacaoTXT::Cancelar(const std::string& fileName, const app::ArquivoImportacao& arquivo)
{
    TDadosCancelamento dados;
    dados.Cancelar = true;
    // Documents compare by their digits, as the RPS that issued the note stored them.
    dados.CpfCnpjPrestador = platform::DigitsOnly(arquivo.Valor("CpfCnpjPrestador"));
    dados.NumeroNFSe = platform::Trim(arquivo.Valor("NumeroNFSe"));
    // Every outcome of a cancellation is reported through this one answer; the early returns hand
    // back answer's void result.
    const auto answer = [&](bool cancelada, const std::string& erro) {
        app::GravarRetorno(fileName, app::RetornoCancelamento(arquivo, cancelada, erro));
    };
    if (dados.CpfCnpjPrestador.empty()) {
        return answer(false,
                      "O pedido de cancelamento não traz CpfCnpjPrestador: escreva o CNPJ/CPF do prestador "
                      "que emitiu a nota.");
    }
    if (dados.NumeroNFSe.empty()) {
        return answer(false, "O pedido de cancelamento não traz NumeroNFSe: escreva o número da NFS-e a cancelar.");
    }
    // find runs twice: before the request, to choose the row, and after it, to see whether a
    // cancellation date was written.
    const auto find = [&] {
        m_IBSQL.SetSQL("select ID, RET_NFSE_DATA_CANCELAMENTO from NFSE_RPS where PRE_CPFCNPJPRESTADOR = :DOC and "
                       "RET_NFSE_NUMERO = :NUMERO");
        m_IBSQL.SetParam("DOC", framework::SqlValue::Text(dados.CpfCnpjPrestador));
        m_IBSQL.SetParam("NUMERO", framework::SqlValue::Text(dados.NumeroNFSe));
        m_IBSQL.ExecQuery();
        // When several rows match, the first row the query returns is used.
        std::pair<int, bool> found {0, false}; // id, cancelled
        if (!m_IBSQL.Eof()) {
            found = {static_cast<int>(m_IBSQL.FieldByName("ID").AsInteger()),
                     !m_IBSQL.FieldByName("RET_NFSE_DATA_CANCELAMENTO").IsNull()};
        }
        m_IBSQL.Close();
        return found;
    };
    const auto [id, cancelled] = find();
    if (id == 0) {
        return answer(false,
                      "Nenhuma NFS-e Nº " + dados.NumeroNFSe + " do prestador " + dados.CpfCnpjPrestador +
                          " foi encontrada: confira NumeroNFSe e CpfCnpjPrestador no arquivo.");
    }
    if (cancelled) {
        return answer(false, "A NFS-e Nº " + dados.NumeroNFSe + " já está cancelada.");
    }
    dados.Id = id;
    // The highest log ID before the request bounds the entries that MotivoDaBiblioteca may take as
    // this request's reason.
    const long long ultimoLog = UltimoLog();
    {
        // The block ends lote's lifetime before find reads the row again.
        TdmLoteRPS lote(m_module);
        lote.SolicitarCancelamento(dados.Id, dados.NumeroNFSe);
    }
    // Success is judged by the row alone: only a cancellation date written during the request
    // counts.
    if (find().second) {
        return answer(true, {});
    }
    answer(false,
           MotivoDaBiblioteca(dados.Id, ultimoLog,
                              "A prefeitura não confirmou o cancelamento da NFS-e Nº " + dados.NumeroNFSe +
                                  ": veja o histórico do RPS no gerenciador e tente de novo."));
}

void TdmImportacaoTXT::Importar(const std::string& fileName, const app::ArquivoImportacao& arquivo)
{
    // Read apart from LerDados so that the refusal answers below carry the RPS number even when an
    // amount is refused.
    const int numeroRps = app::InteiroOuZero(arquivo.Valor("NumeroRps"));
    TDadosImportacao dados;
    try {
        dados = LerDados(arquivo);
    } catch (const ValorInvalido& e) {
        // A wrong amount must never reach the city: nothing is written or sent.
        app::GravarRetorno(fileName, app::RetornoRps(numeroRps, {}, {}, e.what()));
        return;
    }
    // Without its issuer the row would go out with no provider data and fail far from the cause.
    if (const std::string recusa = RecusaDoEmissor(dados, arquivo); !recusa.empty()) {
        app::GravarRetorno(fileName, app::RetornoRps(numeroRps, {}, {}, recusa));
        return;
    }
    // A note that cannot be replaced stops the file before any row is written.
    const std::optional<app::PedidoSubstituicao> substituicao = app::LerSubstituicao(arquivo);
    // 0 when the file asks for no replacement.
    const int idSubstituido =
        substituicao ? app::LocalizarSubstituida(m_IBSQL, dados.CpfCnpjPrestador, substituicao->NumeroNFSe) : 0;
    // A declaration the tables refuse would only be refused by the service: nothing is written
    // or sent, and the answer names the field, the value and the table.
    if (const std::string recusa = CompletarIbsCbs(dados); !recusa.empty()) {
        app::GravarRetorno(fileName, app::RetornoRps(numeroRps, {}, {}, recusa));
        return;
    }
    // The size check runs after CompletarIbsCbs, so the defaults it filled in are measured too.
    if (const std::string recusa = RecusaDeTamanho(dados, substituicao); !recusa.empty()) {
        app::GravarRetorno(fileName, app::RetornoRps(numeroRps, {}, {}, recusa));
        return;
    }
    // A lot or RPS number of 0 or below leaves the row unsent and only adds to m_erro, so the
    // answer at the end carries those messages.
    m_resultado = VerificarDuplicidade(dados);
    // A replacement is linked only to a row that will be sent; a duplicate already issued is left
    // as it is.
    if (substituicao && m_resultado.Enviar) {
        app::VincularSubstituicao(m_IBSQL, m_resultado.Id, idSubstituido, *substituicao);
    }
    // The batch builder and the library read the row through their own transactions.
    m_CmTransaction.CommitRetaining();

    Nota nota;
    if (m_resultado.Enviar) {
        // The log mark is taken before the send, as in Cancelar, so only this run's entries can
        // become the reason.
        const long long ultimoLog = UltimoLog();
        const bool enviado = [&] {
            TdmLoteRPS lote(m_module);
            if (substituicao) {
                std::string motivo;
                // A row that cannot go out as a replacement throws, and ImportarArquivo's failure
                // path answers with motivo as the error.
                if (lote.ModoSubstituicao(m_resultado.Id, motivo) == transmission::kSemSubstituicao) {
                    throw std::runtime_error(motivo);
                }
            }
            // Interactive unless connection.ini sets ENVIOAUTOMATICO under AUTOLOGIN; a missing
            // key or file value means interactive.
            lote.SetInterativo(!platform::IniFile(platform::JoinPath(m_module.ProgramFolder(), "connection.ini"))
                                    .ReadBool("AUTOLOGIN", "ENVIOAUTOMATICO", false));
            // NovoEnvio comes from VerificarDuplicidade and is false only for a row that awaits
            // the city's asynchronous answer.
            return lote.EnviarLote(m_resultado.Id, m_resultado.NovoEnvio);
        }();
        // The note may have been issued even when the run ended short (its PDF failed): the row
        // says what the city answered.
        nota = LerNota(m_resultado.Id);
        if (!enviado) {
            m_erro += MotivoDaBiblioteca(m_resultado.Id, ultimoLog,
                                         "O lote não foi concluído pela biblioteca de transmissão.");
        }
    } else if (m_resultado.Id > 0 && m_resultado.LerNota) {
        nota = LerNota(m_resultado.Id);
    }
    app::GravarRetorno(fileName, app::RetornoRps(dados.NumeroRps, nota.Numero, nota.CodigoVerificacao, m_erro));
}

std::string TdmImportacaoTXT::RecusaDoEmissor(const TDadosImportacao& dados, const app::ArquivoImportacao& arquivo)
{
    // A document that is empty after DigitsOnly covers both an absent key and one written without
    // digits; the message tells which happened.
    if (dados.CpfCnpjPrestador.empty()) {
        return arquivo.Contem("CpfCnpjPrestador")
            ? "CpfCnpjPrestador está sem número na linha " + std::to_string(arquivo.Linha("CpfCnpjPrestador")) +
                ": escreva o CNPJ/CPF da empresa que emite a nota."
            : std::string("O arquivo não traz CpfCnpjPrestador: escreva o CNPJ/CPF da empresa que emite a nota.");
    }
    // The issuer must be in CLIENTE with CNPJ_CPF stored as digits only, the form CpfCnpjPrestador
    // now has.
    m_IBSQL.SetSQL("select count(*) as QUANTOS from CLIENTE where CNPJ_CPF = :DOC");
    m_IBSQL.SetParam("DOC", framework::SqlValue::Text(dados.CpfCnpjPrestador));
    m_IBSQL.ExecQuery();
    const bool cadastrado = m_IBSQL.FieldByName("QUANTOS").AsInteger() > 0;
    m_IBSQL.Close();
    if (cadastrado) {
        return {};
    }
    // The message quotes the document as the file wrote it, not its digits.
    return "Nenhum emissor com o CNPJ/CPF " + std::string(platform::Trim(arquivo.Valor("CpfCnpjPrestador"))) +
        " está cadastrado: cadastre a empresa em Clientes com esse documento e configure-a para emitir NFS-e, ou "
        "corrija CpfCnpjPrestador no arquivo. Nada foi gravado nem enviado.";
}

std::string TdmImportacaoTXT::RecusaDeTamanho(const TDadosImportacao& d,
                                              const std::optional<app::PedidoSubstituicao>& substituicao)
{
    // The sizes the database gives its columns, so that an over-long value is named by its key
    // instead of failing the insert with the server's own words.
    std::map<std::string, long long> limites;
    // The database's system tables give each NFSE_RPS column's character length; columns without
    // one, such as numbers and dates, get no limit and are not checked.
    m_IBSQL.SetSQL("select RF.RDB$FIELD_NAME as COLUNA, F.RDB$CHARACTER_LENGTH as TAMANHO from RDB$RELATION_FIELDS RF "
                   "join RDB$FIELDS F on F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE where RF.RDB$RELATION_NAME = "
                   "'NFSE_RPS' and F.RDB$CHARACTER_LENGTH is not null");
    for (m_IBSQL.ExecQuery(); !m_IBSQL.Eof(); m_IBSQL.Next()) {
        // System-table names come padded, so they are trimmed before they are used as map keys.
        limites[std::string(platform::Trim(m_IBSQL.FieldByName("COLUNA").AsString()))] =
            m_IBSQL.FieldByName("TAMANHO").AsInteger();
    }
    m_IBSQL.Close();
    struct Campo
    {
        std::string Chave;
        const char* Coluna;
        std::string Valor; // as the row stores it
    };
    // Each value is measured as Inserir will store it: documents as digits only and
    // TipoDocumentoTomador as decimal text.
    std::vector<Campo> campos {
        {"CpfCnpjPrestador", "PRE_CPFCNPJPRESTADOR", d.CpfCnpjPrestador},
        {"CodigoItemListaServico", "RPS_CODIGOITEMLISTASERVICO", d.CodigoItemListaServico},
        {"CodigoTributacaoMunicipio", "RPS_CODIGOTRIBUTACAOMUNICIPIO", d.CodigoTributacaoMunicipio},
        {"DiscriminacaoServico", "RPS_DISCRIMINACAOSERVICO", d.DiscriminacaoServico},
        {"CpfCnpjTomador", "TOM_CPFCNPJTOMADOR", d.CpfCnpjTomador},
        {"RazaoSocialTomador", "TOM_RAZAOSOCIALTOMADOR", d.RazaoSocialTomador},
        {"InscricaoMunicipalTomador", "TOM_INSCRICAOMUNICIPALTOMADOR", d.InscricaoMunicipalTomador},
        {"InscricaoEstadualTomador", "TOM_INSCRICAOESTADUALTOMADOR", platform::DigitsOnly(d.InscricaoEstadualTomador)},
        {"EnderecoTomador", "TOM_ENDERECOTOMADOR", d.EnderecoTomador},
        {"NumeroTomador", "TOM_NUMEROTOMADOR", d.NumeroTomador},
        {"ComplementoTomador", "TOM_COMPLEMENTOTOMADOR", d.ComplementoTomador},
        {"BairroTomador", "TOM_BAIRROTOMADOR", d.BairroTomador},
        {"CodigoCidadeTomador", "TOM_CODIGOCIDADETOMADOR", d.CodigoCidadeTomador},
        {"CidadeTomador", "TOM_DESCRICAOCIDADETOMADOR", d.CidadeTomador},
        {"UfTomador", "TOM_UFTOMADOR", d.UfTomador},
        {"CepTomador", "TOM_CEPTOMADOR", d.CepTomador},
        {"EmailTomador", "TOM_EMAILTOMADOR", d.EmailTomador},
        {"TipoDocumentoTomador", "TOM_TIPODOCUMENTOTOMADOR", std::to_string(d.TipoDocumentoTomador)},
    };
    // The IBS/CBS values follow the field definitions in order, so index i gives the key and
    // column of d.IbsCbs[i].
    for (size_t i = 0; i < d.IbsCbs.size(); ++i) {
        campos.push_back({app::CamposIbsCbs()[i].Chave, app::CamposIbsCbs()[i].Coluna, d.IbsCbs[i]});
    }
    if (substituicao) {
        campos.push_back({std::string(app::kChaveNFSeSubstituida), "SUB_NFSE_SUBSTITUIDA", substituicao->NumeroNFSe});
        campos.push_back({std::string(app::kChaveCodigoMotivo), "SUB_CODIGO_MOTIVO", substituicao->CodigoMotivo});
        campos.push_back({std::string(app::kChaveMotivo), "SUB_MOTIVO", substituicao->Motivo});
    }
    for (const Campo& campo : campos) {
        std::string bytes;
        try {
            // The database keeps Windows-1252: one byte per character.
            bytes = platform::Utf8ToCp1252(campo.Valor);
        } catch (const platform::EncodingError&) {
            // The first field that fails stops the check, so the answer names one problem at a
            // time.
            return campo.Chave +
                " tem um caractere que o banco de dados não comporta (fora do Windows-1252): troque-o "
                "no arquivo. Nada foi gravado nem enviado.";
        }
        const auto limite = limites.find(campo.Coluna);
        // Example: 60 bytes against a limit of 50 is refused with both numbers. A column missing
        // from limites is not checked.
        if (limite != limites.end() && static_cast<long long>(bytes.size()) > limite->second) {
            return campo.Chave + " tem " + std::to_string(bytes.size()) + " caracteres, mais que o limite de " +
                std::to_string(limite->second) + ": abrevie o valor no arquivo. Nada foi gravado nem enviado.";
        }
    }
    return {};
}

app::PadraoIbsCbs TdmImportacaoTXT::PadraoDoEmissor(const std::string& cpfCnpj, const std::string& item)
{
    // Reads every default row of the issuer found by its document; ITEM_SERVICO decides which row
    // applies.
    m_IBSQL.SetSQL("select P.ITEM_SERVICO, P.CINDOP, P.CST, P.CCLASSTRIB, P.CODIGO_NBS from NOTAVIA_IBSCBS_PADRAO P "
                   "join CLIENTE C on C.ID = P.CLIENTE_ID where C.CNPJ_CPF = :DOC");
    m_IBSQL.SetParam("DOC", framework::SqlValue::Text(cpfCnpj));
    // The item's own row, else the issuer's row for every item ("*").
    app::PadraoIbsCbs proprio, geral;
    bool achouProprio = false;
    const std::string chave = app::ChaveItemServico(item);
    for (m_IBSQL.ExecQuery(); !m_IBSQL.Eof(); m_IBSQL.Next()) {
        const std::string linha(platform::Trim(m_IBSQL.FieldByName("ITEM_SERVICO").AsString()));
        const bool todos = linha == "*";
        // Items are compared by ChaveItemServico on both sides. With an empty key for the file's
        // item, only "*" rows apply.
        if (!todos && (chave.empty() || app::ChaveItemServico(linha) != chave)) {
            continue;
        }
        app::PadraoIbsCbs& padrao = todos ? geral : proprio;
        padrao.CIndOp = platform::Trim(m_IBSQL.FieldByName("CINDOP").AsString());
        padrao.Cst = platform::Trim(m_IBSQL.FieldByName("CST").AsString());
        padrao.CClassTrib = platform::Trim(m_IBSQL.FieldByName("CCLASSTRIB").AsString());
        padrao.CodigoNBS = platform::Trim(m_IBSQL.FieldByName("CODIGO_NBS").AsString());
        // When several rows of the same kind match, the last one read wins.
        achouProprio = achouProprio || !todos;
    }
    m_IBSQL.Close();
    // With no matching row, both results stay default-constructed, so an empty default is
    // returned.
    return achouProprio ? proprio : geral;
}

std::string TdmImportacaoTXT::CompletarIbsCbs(TDadosImportacao& dados)
{
    // The defaults are applied before the emptiness test, so a file with no IBS/CBS keys can still
    // get a declaration from the issuer's defaults.
    app::AplicarPadrao(dados.IbsCbs, dados.IbsCbsPresentes,
                       PadraoDoEmissor(dados.CpfCnpjPrestador, dados.CodigoItemListaServico));
    // An empty declaration has nothing to check against the tables.
    if (app::DeclaracaoVazia(dados.IbsCbs)) {
        return {};
    }
    // The RPS is issued with the server's date; so is its competence.
    m_IBSQL.SetSQL("select cast(current_date as varchar(10)) as HOJE from RDB$DATABASE");
    m_IBSQL.ExecQuery();
    const std::string competencia = m_IBSQL.FieldByName("HOJE").AsString();
    m_IBSQL.Close();
    try {
        const engine::TaxReformTables tabelas = app::CarregarTabelasIbsCbs(m_module.ProgramFolder());
        // An empty refusal means the tables accept the declaration for that competence.
        return tabelas.Refusal(app::ParaDeclaracao(dados.IbsCbs), competencia);
    } catch (const std::exception& e) {
        // Without the tables no code can be vouched for: the RPS waits for them.
        return std::string("IBS/CBS não verificado: ") + e.what();
    }
}

TdmImportacaoTXT::Resultado TdmImportacaoTXT::VerificarDuplicidade(const TDadosImportacao& dados)
{
    // The lot and RPS columns are text, so they are matched against the decimal text of the parsed
    // numbers.
    const std::string lote = std::to_string(dados.NumeroLote);
    const std::string rps = std::to_string(dados.NumeroRps);
    // 0 is what InteiroOuZero gives for a missing or unreadable number, and each case gets its own
    // message. A negative number is stopped below without one.
    if (dados.NumeroLote == 0) {
        m_erro += "Número de lote inválido\r";
    }
    if (dados.NumeroRps == 0) {
        m_erro += "Número de RPS inválido\r";
    }
    if (dados.NumeroLote < 1 || dados.NumeroRps < 1) {
        // The default result sends nothing and has no row, so the answer carries only the
        // messages.
        return {};
    }

    // Every earlier row of the provider with this lot or this RPS number, oldest first.
    std::vector<Encontrado> found;
    m_IBSQL.SetSQL("select ID, RPS_NUMERORPS, RET_PROTOCOLO_ASSINCRONO, RET_FASE3_XML_ENVIADO, RET_FASE4_RETORNO_NFSE, "
                   "RET_NFSE_NUMERO, RET_NFSE_DATA_CANCELAMENTO from NFSE_RPS where (LOT_CPFCNPJREMETENTE = :DOC) and "
                   "(LOT_NUMEROLOTE = :LOT_NUMEROLOTE or RPS_NUMERORPS = :RPS_NUMERORPS) order by ID");
    m_IBSQL.SetParam("DOC", framework::SqlValue::Text(dados.CpfCnpjPrestador));
    m_IBSQL.SetParam("LOT_NUMEROLOTE", framework::SqlValue::Text(lote));
    m_IBSQL.SetParam("RPS_NUMERORPS", framework::SqlValue::Text(rps));
    for (m_IBSQL.ExecQuery(); !m_IBSQL.Eof(); m_IBSQL.Next()) {
        Encontrado row;
        row.Id = static_cast<int>(m_IBSQL.FieldByName("ID").AsInteger());
        row.NumeroRps = std::string(platform::Trim(m_IBSQL.FieldByName("RPS_NUMERORPS").AsString()));
        const bool protocolo = !platform::Trim(m_IBSQL.FieldByName("RET_PROTOCOLO_ASSINCRONO").AsString()).empty();
        // The phase flags are stored as text; only "1" counts as set.
        const bool fase3 = m_IBSQL.FieldByName("RET_FASE3_XML_ENVIADO").AsString() == "1";
        const bool fase4 = m_IBSQL.FieldByName("RET_FASE4_RETORNO_NFSE").AsString() == "1";
        const bool numero = !platform::Trim(m_IBSQL.FieldByName("RET_NFSE_NUMERO").AsString()).empty();
        const bool cancelada = !m_IBSQL.FieldByName("RET_NFSE_DATA_CANCELAMENTO").IsNull();
        // A synchronous send stores no protocol: the NFS-e number or a cancellation is what
        // marks a row as issued. The batch marks the row before the lot leaves and keeps the
        // mark when no answer came: such a row is not "never sent".
        row.Estado = numero || cancelada || (protocolo && fase4) ? Situacao::Emitido
            : protocolo                                          ? Situacao::Pendente
            : fase3                                              ? Situacao::SemResposta
                                                                 : Situacao::NuncaEnviado;
        found.push_back(row);
    }
    m_IBSQL.Close();

    // Issued beats pending beats never sent; within a state, the row of this very RPS first.
    const auto pick = [&](Situacao estado) -> const Encontrado* {
        const Encontrado* first = nullptr;
        for (const Encontrado& row : found) {
            if (row.Estado != estado) {
                continue;
            }
            if (app::InteiroOuZero(row.NumeroRps) == dados.NumeroRps) {
                return &row;
            }
            if (first == nullptr) {
                first = &row;
            }
        }
        return first;
    };
    const auto otherRps = [&](const Encontrado& row, const char* what) {
        // The lot number was used again for another RPS: answering with that RPS's note (or
        // resuming its batch) would hand the integrator someone else's result.
        m_erro += "O Lote Nº" + lote + " já pertence ao RPS Nº" + row.NumeroRps + ", " + what + "; o RPS Nº" + rps +
            " não foi enviado.\r";
        Log(row.Id,
            "Lote Nº" + lote + " foi reenviado com o RPS Nº" + rps + ", mas o lote já pertence ao RPS Nº" +
                row.NumeroRps + "; nada foi enviado. ");
        // An empty result: nothing is sent and no note is read, so the answer carries only the
        // error.
        return Resultado {};
    };

    // The states are tried in order, so an issued row wins even over an older pending one.
    if (const Encontrado* issued = pick(Situacao::Emitido)) {
        if (app::InteiroOuZero(issued->NumeroRps) != dados.NumeroRps) {
            return otherRps(*issued, "que já tem NFSE emitida");
        }
        m_erro += "Já foi emitido uma NFSE para o Lote:" + lote + " ou com o número de RPS:" + rps + "\r";
        Log(issued->Id,
            "Lote Nº" + lote +
                " foi reenviado mas a nota já foi emitida anteriormente, apenas apresentamos os dados "
                "no arquivo de retorno. ");
        // The issued row's note goes into the answer, and nothing is sent.
        return {false, issued->Id, true, true};
    }
    if (const Encontrado* pending = pick(Situacao::Pendente)) {
        if (app::InteiroOuZero(pending->NumeroRps) != dados.NumeroRps) {
            return otherRps(*pending, "que aguarda o retorno da prefeitura");
        }
        Log(pending->Id, "Lote Nº" + lote + " foi reenviado para completar os passo Nº4 e Nº5. ");
        // The pending row is resumed, not replaced, and is sent again without a new lot.
        return {true, pending->Id, false, true};
    }
    if (const Encontrado* unanswered = pick(Situacao::SemResposta)) {
        if (app::InteiroOuZero(unanswered->NumeroRps) != dados.NumeroRps) {
            return otherRps(*unanswered, "cujo envio ficou sem resposta da prefeitura");
        }
        // Replacing the row would send the lot again as a new one, and a city that took the
        // first would issue a second note. The row's own batch asks the city about its RPS
        // before it may send again.
        Log(unanswered->Id,
            "Lote Nº" + lote +
                " foi reenviado; o envio anterior ficou sem resposta, e a prefeitura é consultada antes de "
                "qualquer novo envio. ");
        return {true, unanswered->Id, true, true};
    }
    // Only rows never sent get here: each is deleted and logged, then one new row is inserted
    // under a fresh ID.
    for (const Encontrado& row : found) {
        m_DELETE.SetParam("ID", framework::SqlValue::Integer(row.Id));
        m_DELETE.ExecQuery();
        Log(row.Id, "Lote Nº" + lote + " deletado por reenvio. ");
    }
    const int id = Inserir(dados);
    Log(id, "Lote Nº" + lote + " inserido. ");
    return {true, id, true, true};
}

int TdmImportacaoTXT::Inserir(const TDadosImportacao& d)
{
    using framework::SqlValue;
    // The generator hands out the row's ID before the insert, and the server's date becomes the
    // emission date.
    m_IBSQL.SetSQL("select GEN_ID( GEN_NFSE_RPS_ID, 1 ) as NEW_ID, current_date as HOJE from RDB$DATABASE");
    m_IBSQL.ExecQuery();
    const int id = static_cast<int>(m_IBSQL.FieldByName("NEW_ID").AsInteger());
    const platform::DateTime hoje = m_IBSQL.FieldByName("HOJE").AsDateTime();
    m_IBSQL.Close();

    // The provider as the customer table knows it; columns it does not supply stay empty.
    m_IBSQL.SetSQL("select * from CLIENTE where CNPJ_CPF = :DOC");
    m_IBSQL.SetParam("DOC", SqlValue::Text(d.CpfCnpjPrestador));
    m_IBSQL.ExecQuery();
    // A missing customer is allowed here: column() then gives empty text for every provider
    // column.
    const bool cliente = !m_IBSQL.Eof();
    const auto column = [&](const char* name) {
        // FieldIndex is checked first, so a column that CLIENTE lacks gives empty text.
        return cliente && m_IBSQL.FieldIndex(name) >= 0 ? m_IBSQL.FieldByName(name).AsString() : std::string();
    };
    const std::string nome = column("NOME"), ccm = column("CCM"), cidade = column("CIDADE"), uf = column("UF");
    const std::vector<std::pair<const char*, SqlValue>> prestador {
        {"LOT_INSCRICAOMUNICIPALREMETENTE", SqlValue::Text(ccm)},
        {"PRE_INSCRICAOMUNICIPALPRESTADOR", SqlValue::Text(ccm)},
        {"LOT_RAZAOSOCIALREMETENTE", SqlValue::Text(nome)},
        {"PRE_RAZAOSOCIALPRESTADOR", SqlValue::Text(nome)},
        {"PRE_OPTANTESIMPLES", SqlValue::Text(column("NOTAVIA_OPTANTE_SIMPLES"))},
        {"PRE_CODIGOCNAE", SqlValue::Text(column("NOTAVIA_CNAE"))},
        {"PRE_CIDADE", SqlValue::Text(cidade)},
        {"PRE_UFPRESTADOR", SqlValue::Text(uf)},
        {"PRE_REGIMEESPECIALTRIBUTACAO", SqlValue::Text(column("NOTAVIA_REG_ESP"))},
        {"PRE_DDDPRESTADOR", SqlValue::Text(column("TEL_DDD"))},
        {"PRE_TELEFONEPRESTADOR", SqlValue::Text(column("TEL"))},
        {"PRE_ENDERECOPRESTADOR", SqlValue::Text(column("ENDERECO"))},
        {"PRE_NUMEROPRESTADOR", SqlValue::Text(column("NUMERO"))},
        {"PRE_COMPLEMENTOPRESTADOR", SqlValue::Text(column("COMPLEMENTO"))},
        {"PRE_BAIRROPRESTADOR", SqlValue::Text(column("BAIRRO"))},
        {"PRE_CEPPRESTADOR", SqlValue::Text(platform::DigitsOnly(column("CEP")))},
    };
    // All provider values are read into prestador before the statement is closed and reused.
    m_IBSQL.Close();

    // Each lookup runs in the lookup's own transaction on the main database.
    TdmCidadeIBGE cidadeIBGE(m_module.dbMain());
    // The provider's code comes from CLIENTE's city and state. The taker's code in the file is
    // used as given and is looked up by name only when it is blank.
    const std::string codigoCidade = cliente ? cidadeIBGE.LocalizarCodigoIBGE(cidade, uf) : std::string();
    std::string cidadeTomador = d.CodigoCidadeTomador;
    if (platform::Trim(cidadeTomador).empty()) {
        cidadeTomador = cidadeIBGE.LocalizarCodigoIBGE(d.CidadeTomador, d.UfTomador);
    }
    // Amounts and rates are bound as doubles.
    const auto money = [](Currency value) { return SqlValue::Double(value.ToDouble()); };
    // RPS_VALORISS is computed here rather than read from the file, and the emission date is
    // written as zero-padded year-month-day text.
    std::vector<std::pair<const char*, SqlValue>> values {
        {"ID", SqlValue::Integer(id)},
        {"LOT_NUMEROLOTE", SqlValue::Text(std::to_string(d.NumeroLote))},
        {"LOT_CPFCNPJREMETENTE", SqlValue::Text(d.CpfCnpjPrestador)},
        {"LOT_CODIGOCIDADEREMETENTE", SqlValue::Text(codigoCidade)},
        {"RPS_NUMERORPS", SqlValue::Text(std::to_string(d.NumeroRps))},
        {"RPS_DATAEMISSAO", SqlValue::Text(platform::Format("%.4d-%.2d-%.2d", hoje.Year, hoje.Month, hoje.Day))},
        {"RPS_CODIGOITEMLISTASERVICO", SqlValue::Text(d.CodigoItemListaServico)},
        {"RPS_CODIGOSUBITEMLISTASERVICO", SqlValue::Text("")},
        {"RPS_CODIGOTRIBUTACAOMUNICIPIO", SqlValue::Text(d.CodigoTributacaoMunicipio)},
        {"RPS_DISCRIMINACAOSERVICO", SqlValue::Text(d.DiscriminacaoServico)},
        {"RPS_VALORSERVICOS", money(d.ValorServicos)},
        {"RPS_VALORPIS", money(d.ValorPis)},
        {"RPS_VALORCOFINS", money(d.ValorCofins)},
        {"RPS_VALORIR", money(d.ValorIr)},
        {"RPS_VALORCSLL", money(d.ValorCsll)},
        {"RPS_VALORISS", money(d.ValorServicos.Percent(d.AliquotaISS).RoundedToCents())},
        {"RPS_VALORISSRETIDO", money(d.ValorIssRetido)},
        {"RPS_ALIQUOTAISS", money(d.AliquotaISS)},
        {"RPS_ALIQUOTAPIS", money(d.AliquotaPIS)},
        {"RPS_ALIQUOTACOFINS", money(d.AliquotaCOFINS)},
        {"RPS_ALIQUOTAIR", money(d.AliquotaIR)},
        {"RPS_ALIQUOTACSLL", money(d.AliquotaCSLL)},
        {"PRE_CPFCNPJPRESTADOR", SqlValue::Text(d.CpfCnpjPrestador)},
        {"PRE_CODIGOCIDADE", SqlValue::Text(codigoCidade)},
        {"TOM_CPFCNPJTOMADOR", SqlValue::Text(d.CpfCnpjTomador)},
        {"TOM_RAZAOSOCIALTOMADOR", SqlValue::Text(d.RazaoSocialTomador)},
        {"TOM_INSCRICAOMUNICIPALTOMADOR", SqlValue::Text(d.InscricaoMunicipalTomador)},
        {"TOM_INSCRICAOESTADUALTOMADOR", SqlValue::Text(platform::DigitsOnly(d.InscricaoEstadualTomador))},
        {"TOM_ENDERECOTOMADOR", SqlValue::Text(d.EnderecoTomador)},
        {"TOM_NUMEROTOMADOR", SqlValue::Text(d.NumeroTomador)},
        {"TOM_COMPLEMENTOTOMADOR", SqlValue::Text(d.ComplementoTomador)},
        {"TOM_BAIRROTOMADOR", SqlValue::Text(d.BairroTomador)},
        {"TOM_CODIGOCIDADETOMADOR", SqlValue::Text(cidadeTomador)},
        {"TOM_DESCRICAOCIDADETOMADOR", SqlValue::Text(d.CidadeTomador)},
        {"TOM_UFTOMADOR", SqlValue::Text(d.UfTomador)},
        {"TOM_CEPTOMADOR", SqlValue::Text(d.CepTomador)},
        {"TOM_EMAILTOMADOR", SqlValue::Text(d.EmailTomador)},
        {"TOM_TIPODOCUMENTOTOMADOR", SqlValue::Text(std::to_string(d.TipoDocumentoTomador))},
    };
    for (size_t i = 0; i < d.IbsCbs.size(); ++i) {
        values.emplace_back(app::CamposIbsCbs()[i].Coluna, SqlValue::Text(d.IbsCbs[i]));
    }
    // The provider columns go last; the order does not matter, since each column and its parameter
    // share a name.
    values.insert(values.end(), prestador.begin(), prestador.end());
    std::string columns;
    std::string params;
    // Both lists are built from the same pairs, so each column gets the parameter of its own name.
    // Example: "ID, LOT_NUMEROLOTE" pairs with ":ID, :LOT_NUMEROLOTE".
    for (const auto& [name, value] : values) {
        columns += (columns.empty() ? "" : ", ") + std::string(name);
        params += (params.empty() ? ":" : ", :") + std::string(name);
    }
    m_IBSQL.SetSQL("insert into NFSE_RPS (" + columns + ") values (" + params + ")");
    for (auto& [name, value] : values) {
        // The values are moved out; values is not used again after this.
        m_IBSQL.SetParam(name, std::move(value));
    }
    m_IBSQL.ExecQuery();
    m_IBSQL.Close();
    return id;
}

TdmImportacaoTXT::Nota TdmImportacaoTXT::LerNota(int id)
{
    m_IBSQL.SetSQL("select RET_NFSE_NUMERO, RET_NFSE_CODIGO_VERI from NFSE_RPS where ID = :ID");
    m_IBSQL.SetParam("ID", framework::SqlValue::Integer(id));
    m_IBSQL.ExecQuery();
    Nota nota;
    // With no row both fields stay empty, which RetornoRps answers as Resultado 2.
    if (!m_IBSQL.Eof()) {
        nota.Numero = platform::Trim(m_IBSQL.FieldByName("RET_NFSE_NUMERO").AsString());
        nota.CodigoVerificacao = platform::Trim(m_IBSQL.FieldByName("RET_NFSE_CODIGO_VERI").AsString());
    }
    m_IBSQL.Close();
    return nota;
}

long long TdmImportacaoTXT::UltimoLog()
{
    // coalesce gives 0 on an empty log, so the "ID > depoisDe" filter then takes every entry.
    m_IBSQL.SetSQL("select coalesce(max(ID), 0) as ULTIMO from USUARIO_LOG");
    m_IBSQL.ExecQuery();
    const long long last = m_IBSQL.FieldByName("ULTIMO").AsInteger();
    m_IBSQL.Close();
    return last;
}

// What the library accounted for the record during the run: the first entry is the reason
// the run stopped.
std::string TdmImportacaoTXT::MotivoDaBiblioteca(int id, long long depoisDe, const std::string& senao)
{
    m_IBSQL.SetSQL("select LOG from USUARIO_LOG where TABLEID = :ID and ID > :ULTIMO order by ID");
    m_IBSQL.SetParam("ID", framework::SqlValue::Integer(id));
    m_IBSQL.SetParam("ULTIMO", framework::SqlValue::Integer(depoisDe));
    m_IBSQL.ExecQuery();
    // Only the first of this row's entries after depoisDe is returned; when there is none, or its
    // text is empty, senao is returned.
    std::string motivo = m_IBSQL.Eof() ? std::string() : m_IBSQL.FieldByName("LOG").AsString();
    m_IBSQL.Close();
    return motivo.empty() ? senao : motivo;
}
