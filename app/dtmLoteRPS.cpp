/*
 * Turns one NFSE_RPS row into a tx2 batch file and drives the transmission library's exported
 * calls on that row: processing the batch, cancelling a note, asking the substitution mode,
 * sending e-mail and exporting the PDF. Abrir loads the row into m_row and the provider's CLIENTE
 * parameters and route into m_prestador, and CarregarPrestador must follow it to locate the city
 * and its layout. EnviarLote then builds every line (MontarLote with BlocoRps) before
 * GravarConfiguracao rewrites nfseConfig.ini and GravarTx2 replaces the batch file. Each library
 * call loads NotaviaLibrary only for its own scope. The app helpers at the top clean the free text
 * that goes into tx2 lines and read the provider's ';'-separated parameters.
 */
#include "app/dtmLoteRPS.h"

#include "app/Currency.h"
#include "app/IbsCbsDeclaracao.h"
#include "app/NotaviaLibrary.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/DatabaseError.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/forms/MessageBox.h"
#include "platform/AtomicFile.h"
#include "platform/Cp1252.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/OutsideValue.h"
#include "platform/PrivateFiles.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include <fstream>
#include <stdexcept>

using namespace std::string_literals;

namespace app {
namespace {

// Line breaks (CR LF, CR or LF) become one blank each.
std::string JoinLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // A CR directly followed by LF is one break: i skips the LF, so "a\r\nb\rc" becomes "a
            // b c", with one blank per break and not two for the pair.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Every byte from 0x00 to 0x20 and DEL counts as blank; bytes of 0x80 and above never do, so
// multibyte UTF-8 characters at either edge survive the trim.
bool IsBlankOrControl(unsigned char c)
{
    return c <= ' ' || c == 0x7F;
}

} // namespace

// Works in three passes: line breaks become blanks, then the degree sign becomes 'o', acute
// accents and quote marks are dropped, and last the blanks and controls at both ends are trimmed.
// Example: "  Sala 3°\r\n'A'  " becomes "  Sala 3° 'A'  ", then "  Sala 3o A  ", then "Sala 3o A".
std::string LimparTextoTx2(std::string_view text, int /*tipoLayout*/)
{
    const std::string joined = JoinLines(text);
    std::string out;
    out.reserve(joined.size());
    for (size_t i = 0; i < joined.size(); ++i) {
        const char c = joined[i];
        const std::string_view rest(joined.data() + i, joined.size() - i);
        // Each sign here takes two bytes, so the extra ++i together with the loop's own step skips
        // both of them.
        if (rest.starts_with("\u00B0")) { // degree sign
            out += 'o';
            ++i;
        } else if (rest.starts_with("\u00B4")) { // acute accent
            ++i;
        } else if (c == '\'' || c == '"' || c == '`') {
        } else {
            out += c;
        }
    }
    // The trim runs on the cleaned text, so blanks that an earlier step left at the edges go as
    // well.
    size_t begin = 0;
    size_t end = out.size();
    while (begin < end && IsBlankOrControl(static_cast<unsigned char>(out[begin]))) {
        ++begin;
    }
    while (end > begin && IsBlankOrControl(static_cast<unsigned char>(out[end - 1]))) {
        --end;
    }
    return out.substr(begin, end - begin);
}

std::string PrimeiroEmail(std::string_view emails)
{
    const size_t end = emails.find_first_of(",;\r\n");
    return std::string(emails.substr(0, end));
}

// True when some ';'-separated entry begins with "chave=", even with nothing after the '='. The
// appended '=' keeps "IdRps" from matching an "IdRpsX=" entry. The loop bound start <= size also
// visits the empty entry after a trailing ';'. Example: "IssRetido=1;IdRps=" holds IdRps, so an
// IdRps set to empty on purpose still overrides the default.
bool ParametroPresente(std::string_view parametros, std::string_view chave)
{
    const std::string prefix = std::string(chave) + "=";
    size_t start = 0;
    while (start <= parametros.size()) {
        const size_t end = std::min(parametros.find(';', start), parametros.size());
        if (parametros.substr(start, end - start).starts_with(prefix)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string ParametroValor(std::string_view parametros, std::string_view chave)
{
    return platform::ParamStringValue(parametros, chave);
}

} // namespace app

namespace {

using app::Currency;

// Abrir keys the selected columns by their upper-cased names, so every column of the row can be
// read by name.
const char* const kSelectRps = "select * from NFSE_RPS where ID = :ID";
const char* const kSelectCliente =
    "select CODIGO, NOTAVIA_PARAMETROS, NOTAVIA_ROTA_NACIONAL from CLIENTE where CNPJ_CPF = :DOC";

struct DataRps
{
    int Ano = 0;
    int Mes = 0;
    int Dia = 0;

    // Zero-pads each part: year 7, month 3, day 9 give "0007-03-09".
    std::string Texto() const { return platform::Format("%.4d-%.2d-%.2d", Ano, Mes, Dia); }
};

// "yyyy-mm-dd", possibly followed by more characters.
DataRps LerDataRps(const std::string& text)
{
    // A part the text is too short for becomes nullopt, so a truncated date is refused rather than
    // read out of range. The separators at positions 4 and 7 are not checked.
    const auto part = [&](size_t pos, size_t length) {
        return text.size() >= pos + length ? app::ParseInteger(std::string_view(text).substr(pos, length))
                                           : std::nullopt;
    };
    const auto year = part(0, 4);
    const auto month = part(5, 2);
    const auto day = part(8, 2);
    // The day is checked against the real month length, so day 30 of month 2 throws, as does month
    // 13.
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 ||
        *day > platform::DaysInMonth(static_cast<int>(*year), static_cast<int>(*month))) {
        throw std::runtime_error("Processo cancelado.\rA data de emissão do RPS \"" + text +
                                 "\" não é uma data válida.");
    }
    return {static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day)};
}

std::string EngineFolder(const std::string& programFolder, std::string_view relative)
{
    // The relative path is written with backslashes and converted for the platform, and the result
    // ends with a separator so callers can append file names directly.
    return platform::IncludeTrailingSeparator(platform::JoinPath(programFolder, platform::NativePath(relative)));
}

// A PDF that a crash or a full disk cut short must not be trusted: it starts with "%PDF" and
// its last non-blank bytes are "%%EOF".
bool PdfInteiro(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        return false;
    }
    // The whole file is read; TrimRight lets blanks or a line break after "%%EOF" pass. A file
    // that cannot be opened gives false.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string_view text = platform::TrimRight(bytes);
    return text.starts_with("%PDF") && text.ends_with("%%EOF");
}

void Mostrar(const std::string& text, const char* caption)
{
    QString shown = QString::fromStdString(text);
    // The module's messages separate lines with '\r', which the dialog gets as '\n'.
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    framework::MessageBox::Warning(nullptr, shown, QString::fromUtf8(caption));
}

} // namespace

// The query is bound to the module's main database and to this object's own transaction, which
// takes the framework's default parameters.
TdmLoteRPS::TdmLoteRPS(TClsDBDataModule& module)
    : m_module(module)
    , m_programFolder(module.ProgramFolder())
    , m_CmTransaction("CmTransaction")
    , m_SQL(&module.dbMain(), &m_CmTransaction)
    , m_cidadeIBGE(module.dbMain())
{
    m_CmTransaction.SetParams(framework::DefaultTransactionParams());
    m_CmTransaction.SetDefaultDatabase(&module.dbMain());
}

TdmLoteRPS::~TdmLoteRPS() = default;

const framework::SqlValue& TdmLoteRPS::Valor(std::string_view column) const
{
    // An unknown column, or a row that Abrir did not find, yields one shared null value instead of
    // throwing, so Texto and AsDouble still have something to read.
    static const framework::SqlValue kNull;
    const auto found = m_row.find(column);
    return found == m_row.end() ? kNull : found->second;
}

std::string TdmLoteRPS::Texto(std::string_view column) const
{
    return Valor(column).AsString();
}

// Reads the row and its provider's parameters in the module's own short transaction, so that
// nothing stays open while the library works on the same row.
bool TdmLoteRPS::Abrir(int idRps)
{
    m_idRps = idRps;
    // Clearing the row first means that an ID with no row leaves m_row empty and the result false.
    m_row.clear();
    m_CmTransaction.StartTransaction();
    try {
        m_SQL.SetSQL(kSelectRps);
        m_SQL.SetParam("ID", framework::SqlValue::Integer(idRps));
        m_SQL.ExecQuery();
        if (!m_SQL.Eof()) {
            for (int i = 0; i < m_SQL.FieldCount(); ++i) {
                // Upper-cased names make the lookups by upper-case column names match whatever
                // case the database reports.
                m_row[platform::UpperCp1252(m_SQL.Fields(i).Name)] = m_SQL.TakeValue(i);
            }
        }
        m_SQL.Close();
        // Reset before the lookup, so a provider without a CLIENTE row does not inherit the
        // previous row's parameters or route.
        m_prestador.Parametros.clear();
        m_prestador.RotaNacional = false;
        m_prestador.RotaMunicipal = false;
        if (!m_row.empty()) {
            m_SQL.SetSQL(kSelectCliente);
            // CLIENTE is matched on the provider's document reduced to its digits.
            m_SQL.SetParam("DOC", framework::SqlValue::Text(platform::DigitsOnly(Texto("PRE_CPFCNPJPRESTADOR"))));
            m_SQL.ExecQuery();
            if (!m_SQL.Eof()) {
                m_prestador.Parametros = m_SQL.FieldByName("NOTAVIA_PARAMETROS").AsString();
                const std::string rota = m_SQL.FieldByName("NOTAVIA_ROTA_NACIONAL").AsString();
                // "S" selects the national route and "M" the municipal one; any other value, or no
                // row at all, selects neither.
                m_prestador.RotaNacional = rota == "S";
                m_prestador.RotaMunicipal = rota == "M";
            }
            m_SQL.Close();
        }
        m_CmTransaction.Commit();
    } catch (...) {
        m_SQL.Close();
        m_CmTransaction.Rollback();
        throw;
    }
    return !m_row.empty();
}

void TdmLoteRPS::CarregarPrestador()
{
    // Needs Abrir first: it reads m_row, and RotaMunicipal, which Abrir set, decides how
    // LocalizarCidade resolves the city. A layout of 0 cancels the process, and the city's Utf8
    // flag later chooses the batch file's encoding in GravarTx2.
    TDadosPrestador& p = m_prestador;
    p.OptanteSimples = Texto("PRE_OPTANTESIMPLES") == "S";
    p.CpfCnpj = Texto("PRE_CPFCNPJPRESTADOR");
    p.InscricaoMunicipal = Texto("PRE_INSCRICAOMUNICIPALPRESTADOR");
    p.RazaoSocial = Texto("PRE_RAZAOSOCIALPRESTADOR");
    p.Cidade = Texto("PRE_CIDADE");
    p.UF = Texto("PRE_UFPRESTADOR");
    p.Municipio = engine::LocalizarCidade(p.Cidade, p.UF, m_programFolder, p.RotaMunicipal);
    p.RegimeEspecialTributacao = Texto("PRE_REGIMEESPECIALTRIBUTACAO");
    p.Telefone = platform::DigitsOnly(Texto("PRE_TELEFONEPRESTADOR"));
    p.DDD = platform::DigitsOnly(Texto("PRE_DDDPRESTADOR"));
    if (p.Municipio.TipoLayout == 0) {
        throw std::runtime_error("Processo cancelado.\rA cidade do prestador \"" + p.Cidade + "\" do estado \"" + p.UF +
                                 "\" não possui layout");
    }
    m_utf8 = p.Municipio.Utf8;
}

void TdmLoteRPS::GravarConfiguracao()
{
    const std::string fileName = platform::JoinPath(m_programFolder, "nfseConfig.ini");
    // Any failure to create the folder or to write the file becomes one cancel message naming the
    // file; the file is written with private mode.
    const auto write = [&](platform::IniFile& ini) {
        try {
            platform::ForceDirectories(platform::ExtractFilePath(fileName));
            // The file may hold the certificate's password, put there by the office.
            ini.UpdateFile(platform::kPrivateFileMode);
        } catch (const std::exception&) {
            throw std::runtime_error("Processo cancelado.\rNão foi possível configurar " + fileName);
        }
    };
    platform::IniFile ini(fileName);
    const std::string s = "NFSE";
    ini.WriteString(s, "CIDADE", m_prestador.Municipio.CidadeEngine);
    ini.WriteString(s, "CNPJ", platform::DigitsOnly(Texto("LOT_CPFCNPJREMETENTE")));
    ini.WriteString(s, "InscricaoMunicipal", platform::DigitsOnly(Texto("LOT_INSCRICAOMUNICIPALREMETENTE")));
    ini.WriteString(s, "ArquivoLocais", m_programFolder + "nfseLocais.ini");
    ini.WriteString(s, "ArquivoServidoresHom", m_programFolder + "nfseServidoresHom.ini");
    ini.WriteString(s, "ArquivoServidoresProd", m_programFolder + "nfseServidoresProd.ini");
    ini.WriteString(s, "DiretorioEsquemas", EngineFolder(m_programFolder, "NFSe\\Engine\\Esquemas\\"));
    ini.WriteString(s, "DiretorioTemplates", EngineFolder(m_programFolder, "NFSe\\Engine\\Templates\\"));
    ini.WriteString(s, "DiretorioLog", EngineFolder(m_programFolder, "NFSe\\Engine\\Log\\"));
    ini.WriteString(s, "DiretorioXmlImpressao", EngineFolder(m_programFolder, "NFSe\\Engine\\XmlImpressao\\"));
    ini.WriteString(s, "MappingFileName", "Mapping.txt");
    ini.WriteString(s, "DiretorioLogErro", EngineFolder(m_programFolder, "NFSe\\Engine\\DiretorioLogErro\\"));
    // The file serves every issuer of the office in turn: the route is the one of this batch's.
    if (m_prestador.RotaNacional) {
        ini.WriteString(s, "RotaNacional", "1");
    } else {
        ini.DeleteKey(s, "RotaNacional");
    }
    if (m_prestador.RotaMunicipal) {
        ini.WriteString(s, "RotaMunicipal", "1");
    } else {
        ini.DeleteKey(s, "RotaMunicipal");
    }
    write(ini);
    // Ambiente is read back after the first write; "2" for a city without a homologation server is
    // switched to "1" and the file is written a second time.
    if (ini.ReadString(s, "Ambiente", "") == "2" && !m_prestador.Municipio.ServidorHomologacao) {
        Mostrar("A cidade deste tomador não possui servidor de homologação.\rIrei trocar automaticamente o ambiente "
                "para produção.",
                "Atenção!");
        ini.WriteString(s, "Ambiente", "1");
        write(ini);
    }
}

void TdmLoteRPS::BlocoRps(std::vector<std::string>& lines)
{
    const TDadosPrestador& p = m_prestador;
    const engine::TCidadeEngine& cidade = p.Municipio;
    const int layout = cidade.TipoLayout;
    // Every tx2 line is "key=value". param lets a provider parameter replace the default whenever
    // the key is present, even with an empty value.
    const auto add = [&](std::string_view key, std::string_view value = {}) {
        // No value may carry a line break: the engine would read the rest as a line of its own.
        lines.push_back(std::string(key) + app::JoinLines(value));
    };
    const auto clean = [&](std::string_view column) { return app::LimparTextoTx2(Texto(column), layout); };
    const auto digits = [&](std::string_view column) { return platform::DigitsOnly(Texto(column)); };
    const auto money = [&](std::string_view column) { return Currency::FromDouble(Valor(column).AsDouble()); };
    const auto param = [&](std::string_view key, const std::string& otherwise) {
        return app::ParametroPresente(p.Parametros, key) ? app::ParametroValor(p.Parametros, key) : otherwise;
    };
    const std::string numeroRps = Texto("RPS_NUMERORPS");
    const Currency servicos = money("RPS_VALORSERVICOS");
    const Currency aliquota = money("RPS_ALIQUOTAISS");

    add("INCLUIRRPS");
    // Layouts 1, 2, 3 and 5 default the IdRps to "R" plus the RPS number, so RPS 15 becomes "R15";
    // other layouts default to an empty IdRps.
    const bool idComR = layout == 1 || layout == 2 || layout == 3 || layout == 5;
    add("IdRps=", param("IdRps", idComR ? "R" + numeroRps : ""));
    add("NumeroRps=", numeroRps);
    add("SerieRps=NF");
    add("TipoRps=1");
    add("DataEmissao=", Texto("RPS_DATAEMISSAO"));
    // Simples providers always get type 6 and nature 1, with OptanteSimplesNacional taken from the
    // parameters or "1" when that is empty. Others get type 6 only with a nonzero ISS rate and
    // type 1 otherwise.
    if (p.OptanteSimples) {
        add("TipoTributacao=6");
        add("NaturezaTributacao=1");
        const std::string optante = app::ParametroValor(p.Parametros, "OptanteSimplesNacional");
        add("OptanteSimplesNacional=", optante.empty() ? "1" : optante);
    } else {
        add(aliquota.Units() != 0 ? "TipoTributacao=6" : "TipoTributacao=1");
        add("OptanteSimplesNacional=2");
        add("NaturezaTributacao=2");
    }
    add("IncentivadorCultural=2");
    add("IncentivoFiscal=");
    const auto regime = app::ParseInteger(p.RegimeEspecialTributacao);
    // The regime is written only when it parses to a nonzero number, and never for a non-Simples
    // provider under layout 1.
    if (regime && *regime != 0 && !(layout == 1 && !p.OptanteSimples)) {
        add("RegimeEspecialTributacao=", std::to_string(*regime));
    }
    add("SituacaoNota=1");
    for (const char* key :
         {"MotCancelamento=", "NumeroRpsSubstituido=", "SerieRpsSubstituido=", "TipoRpsSubstituido="}) {
        add(key);
    }
    add("QuantidadeServicos=1");
    add("IssRetido=", param("IssRetido", "2"));
    add("CodigoItemListaServico=", Texto("RPS_CODIGOITEMLISTASERVICO"));
    add("CodigoSubItemListaServico=", Texto("RPS_CODIGOSUBITEMLISTASERVICO"));
    add("CodigoCnae=", digits("PRE_CODIGOCNAE"));
    add("CodigoTributacaoMunicipio=", Texto("RPS_CODIGOTRIBUTACAOMUNICIPIO"));
    add("DiscriminacaoServico=", clean("RPS_DISCRIMINACAOSERVICO"));
    add("DescricaoRPS=");
    add("CodigoCidadePrestacao=", cidade.CodigoIBGE);
    add("DescricaoCidadePrestacao=", app::LimparTextoTx2(cidade.Nome, layout));
    add("ExigibilidadeISS=1");
    add("MunicipioIncidencia=");
    add("ResponsavelRetencao=");
    add("Competencia=", Texto("RPS_DATAEMISSAO"));
    add("Tributavel=S");
    add("CodigoPais=1058");
    add("Operacao=A");
    add("ValorServicos=", servicos.MoneyText());
    add("ValorDeducoes=0.00");
    add("ValorPis=", money("RPS_VALORPIS").MoneyText());
    add("ValorCofins=", money("RPS_VALORCOFINS").MoneyText());
    add("ValorInss=0.00");
    add("ValorIr=", money("RPS_VALORIR").MoneyText());
    add("ValorCsll=", money("RPS_VALORCSLL").MoneyText());
    // Unless the provider sets ValorIss, the value comes from the services value taken at the ISS
    // rate through Currency::Percent.
    add("ValorIss=", param("ValorIss", servicos.Percent(aliquota).MoneyText()));
    add("ValorIssRetido=0.00");
    add("OutrasRetencoes=0.00");
    add("BaseCalculo=", servicos.MoneyText());
    // ISS is not deducted from the net value: 1000.00 with PIS 6.50, COFINS 30.00, IR 15.00 and
    // CSLL 10.00 gives 938.50.
    const Currency liquido =
        servicos - money("RPS_VALORPIS") - money("RPS_VALORCOFINS") - money("RPS_VALORIR") - money("RPS_VALORCSLL");
    add("ValorLiquidoNfse=", liquido.MoneyText());
    add("ValorUnitarioServico=");
    add("ValorIssServico=");
    add("DescontoIncondicionado=0.00");
    add("DescontoCondicionado=0.00");
    add("AliquotaISS=", aliquota.MoneyText());
    add("AliquotaPIS=0.65");
    add("AliquotaCOFINS=3.00");
    add("AliquotaINSS=0.00");
    add("AliquotaIR=1.50");
    add("AliquotaCSLL=1.00");
    add("CpfCnpjPrestador=", param("CpfCnpjPrestador", p.CpfCnpj));
    add("InscricaoMunicipalPrestador=", param("InscricaoMunicipalPrestador", p.InscricaoMunicipal));
    add("RazaoSocialPrestador=", app::LimparTextoTx2(p.RazaoSocial, layout));
    add("DDDPrestador=", p.DDD);
    add("TelefonePrestador=", p.Telefone);
    add("SeriePrestacao=99");
    add("CpfCnpjTomador=", digits("TOM_CPFCNPJTOMADOR"));
    add("RazaoSocialTomador=", clean("TOM_RAZAOSOCIALTOMADOR"));

    // The taker's city code comes from the row, or failing that from a lookup by city name and UF;
    // when both come up empty the process is cancelled.
    std::string cidadeTomador(platform::Trim(Texto("TOM_CODIGOCIDADETOMADOR")));
    if (cidadeTomador.empty()) {
        cidadeTomador = platform::Trim(
            m_cidadeIBGE.LocalizarCodigoIBGE(Texto("TOM_DESCRICAOCIDADETOMADOR"), Texto("TOM_UFTOMADOR")));
    }
    if (cidadeTomador.empty()) {
        throw std::runtime_error("Processo cancelado.\rNão foi encontrado o código de município do cliente \"" +
                                 Texto("TOM_RAZAOSOCIALTOMADOR") + "\" \rRPS Nº: " + numeroRps);
    }
    const std::string tipoDocumento = Texto("TOM_TIPODOCUMENTOTOMADOR");
    // The type must parse as a number, though the line written below carries the text as it was
    // stored.
    const auto tipo = app::ParseInteger(tipoDocumento);
    if (!tipo) {
        throw std::runtime_error("Processo cancelado.\rO tipo de documento do tomador \"" + tipoDocumento +
                                 "\" não é um número válido.");
    }
    // The municipal registration is sent only when the taker is in the provider's own city; the
    // state registration only for document type 2.
    add("InscricaoMunicipalTomador=",
        cidadeTomador == cidade.CodigoIBGE ? digits("TOM_INSCRICAOMUNICIPALTOMADOR") : std::string());
    add("InscricaoEstadualTomador=", *tipo == 2 ? digits("TOM_INSCRICAOESTADUALTOMADOR") : std::string());
    add("TipoLogradouroTomador=");
    add("EnderecoTomador=", clean("TOM_ENDERECOTOMADOR"));
    add("NumeroTomador=", clean("TOM_NUMEROTOMADOR"));
    add("ComplementoTomador=", clean("TOM_COMPLEMENTOTOMADOR"));
    add("TipoBairroTomador=");
    add("BairroTomador=", clean("TOM_BAIRROTOMADOR"));
    add("CodigoCidadeTomador=", cidadeTomador);
    add("DescricaoCidadeTomador=", clean("TOM_DESCRICAOCIDADETOMADOR"));
    add("UfTomador=", clean("TOM_UFTOMADOR"));
    add("CepTomador=", digits("TOM_CEPTOMADOR"));
    add("DDDTomador=");
    add("TelefoneTomador=");
    add("EmailTomador=", app::PrimeiroEmail(Texto("TOM_EMAILTOMADOR")));
    add("TipoDocumentoTomador=", tipoDocumento);
    for (const char* key :
         {"DescricaoDocumentoTomador=", "CidadeEstrangeiraTomador=", "PaisTomador=", "CpfCnpjIntermediario=",
          "InscricaoMunicipalIntermediario=", "RazaoSocialIntermediario=", "NumeroNfseSubstituida=",
          "DataEmissaoNfseSubstituida=", "CodigoObra=", "Art=", "DeducaoPor=", "TipoDeducao=", "PercentualDeduzir=",
          "CPFCNPJReferencia=", "NumeroNfReferencia=", "ValorTotalReferencia=", "JustificativaDeducao="}) {
        add(key);
    }
    // Written only when the RPS declares something: a batch without the declaration stays as
    // every collection has always read it.
    const app::ValoresIbsCbs ibsCbs =
        app::LerValoresIbsCbs([&](const app::CampoIbsCbs& campo) { return Texto(campo.Coluna); });
    if (!app::DeclaracaoVazia(ibsCbs)) {
        for (size_t i = 0; i < ibsCbs.size(); ++i) {
            // Each value is paired with its key by index, so this relies on LerValoresIbsCbs
            // returning values in the order of CamposIbsCbs. Only the recipient's company name is
            // cleaned.
            const std::string chave = app::CamposIbsCbs()[i].Chave;
            add(chave + "=", chave == "DestRazaoSocial" ? app::LimparTextoTx2(ibsCbs[i], layout) : ibsCbs[i]);
        }
    }
    add("IdentificadorSistemaLegado=", numeroRps);
    add("Assinatura=");
    add("NumNotaviaRps=", std::to_string(m_module.CmSQLGlobals().UsuarioID()));
    add("SALVARRPS");
}

std::vector<std::string> TdmLoteRPS::MontarLote(int numeroLote)
{
    // A batch holds the one RPS of the row: its date opens and closes the batch's period and
    // its value is the batch total.
    const DataRps data = LerDataRps(Texto("RPS_DATAEMISSAO"));
    // The total comes from the same row column as the block's ValorServicos.
    const Currency total = Currency::FromDouble(Valor("RPS_VALORSERVICOS").AsDouble());
    std::vector<std::string> block;
    BlocoRps(block);
    const int layout = m_prestador.Municipio.TipoLayout;
    const std::string lote = std::to_string(numeroLote);
    // The header describes the batch, with Versao set to "1" only for layouts 2 and 4; the RPS
    // block follows its SALVAR line.
    std::vector<std::string> lines {
        "formato=tx2",
        "padrao=MarvoliNFSe",
        "INCLUIR",
        "IdLote=L" + lote,
        "NumeroLote=" + lote,
        "CpfCnpjRemetente=" + app::JoinLines(Texto("LOT_CPFCNPJREMETENTE")),
        "InscricaoMunicipalRemetente=" + app::JoinLines(Texto("LOT_INSCRICAOMUNICIPALREMETENTE")),
        "RazaoSocialRemetente=" + app::LimparTextoTx2(Texto("LOT_RAZAOSOCIALREMETENTE"), layout),
        "CodigoCidadeRemetente=" + app::JoinLines(Texto("LOT_CODIGOCIDADEREMETENTE")),
        "QuantidadeRps=1",
        "Transacao=true",
        "DataInicio=" + data.Texto(),
        "DataFim=" + data.Texto(),
        std::string("Versao=") + (layout == 2 || layout == 4 ? "1" : ""),
        "MetodoEnvio=WS",
        "ValorTotalServicos=" + total.MoneyText(),
        "ValorTotalDeducoes=0.00",
        "ValorTotalBaseCalculo=" + total.MoneyText(),
        "SALVAR",
    };
    lines.insert(lines.end(), block.begin(), block.end());
    return lines;
}

void TdmLoteRPS::GravarTx2(int numeroLote, const std::vector<std::string>& lines)
{
    // The folder is created when missing, and a failure to create it cancels the process before
    // any file is written.
    const std::string folder = EngineFolder(m_programFolder, "NFSe\\Engine\\PadraoTx2\\");
    if (!platform::ForceDirectories(folder)) {
        throw std::runtime_error("Processo cancelado.\rNão foi possível criar a pasta " + folder);
    }
    std::string text;
    // Every line, the last one included, ends in CR LF.
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    // The name depends only on the batch number, so sending the same batch again replaces its
    // earlier file.
    m_arquivoTx2 = folder + "Lote" + std::to_string(numeroLote) + ".tx2";
    // The batch file is replaced as a whole: the library never reads half of a new batch. It
    // holds the taker's documents and address: its owner only.
    platform::WriteFileAtomically(m_arquivoTx2, m_utf8 ? text : platform::Utf8ToCp1252Lossy(text),
                                  platform::kPrivateFileMode);
}

bool TdmLoteRPS::EnviarLote(int idRps, bool novoEnvio)
{
    // Cleared first, so a call that fails early keeps neither the previous batch file's path nor
    // its encoding.
    m_arquivoTx2.clear();
    m_utf8 = false;
    if (!Abrir(idRps)) {
        return false;
    }
    CarregarPrestador();
    const std::string numero = Texto("LOT_NUMEROLOTE");
    const auto numeroLote = app::ParseInteger(numero);
    // The parsed number is range-checked before the cast to int, so an oversized batch number is
    // refused instead of wrapping.
    if (!numeroLote || *numeroLote < INT32_MIN || *numeroLote > INT32_MAX) {
        throw std::runtime_error("Processo cancelado.\rO número de lote \"" + numero + "\" não é um número válido.");
    }
    // Every value is converted before any file is touched: a failing conversion leaves the
    // configuration and the previous batch file as they were.
    const std::vector<std::string> lines = MontarLote(static_cast<int>(*numeroLote));
    GravarConfiguracao();
    GravarTx2(static_cast<int>(*numeroLote), lines);

    app::NotaviaLibrary library(m_programFolder);
    const auto processarLote = library.Export<transmission::ProcessarLoteFunction>(transmission::kProcessarLote);
    // The library gets the row ID, the user, the new-send flag, the city's synchronous flag, the
    // interactive flag and the caller's window; any nonzero return counts as success.
    return processarLote(m_idRps, m_module.CmSQLGlobals().UsuarioID(), 1, novoEnvio ? 1 : 0,
                         m_prestador.Municipio.MappingSincrono ? 1 : 0, m_interativo ? 1 : 0, m_janelaChamador) != 0;
}

void TdmLoteRPS::SolicitarCancelamento(int idRps, const std::string& numeroNFSe)
{
    Abrir(idRps);
    CarregarPrestador();
    // A city code that does not parse is passed as 0; the note number goes to the library as a
    // Windows-1252 C string.
    const int codigoMunicipio = static_cast<int>(app::ParseInteger(m_prestador.Municipio.CodigoIBGE).value_or(0));
    const std::string numero = platform::Utf8ToCp1252Lossy(numeroNFSe);
    app::NotaviaLibrary library(m_programFolder);
    const auto cancelarNota = library.Export<transmission::CancelarNotaFunction>(transmission::kCancelarNota);
    cancelarNota(m_idRps, numero.c_str(), codigoMunicipio, m_module.CmSQLGlobals().UsuarioID(), m_janelaChamador);
}

int TdmLoteRPS::ModoSubstituicao(int idRps, std::string& mensagem)
{
    if (!Abrir(idRps)) {
        throw std::runtime_error("O RPS não foi encontrado.");
    }
    CarregarPrestador();
    GravarConfiguracao();
    app::NotaviaLibrary library(m_programFolder);
    const auto modo = library.Export<transmission::ModoSubstituicaoFunction>(transmission::kModoSubstituicao);
    // The library writes its message into the zero-filled buffer, and c_str keeps only the text up
    // to the first NUL.
    std::string buffer(1024, '\0');
    const int resultado = modo(buffer.data(), static_cast<int32_t>(buffer.size()));
    mensagem = buffer.c_str();
    return resultado;
}

bool TdmLoteRPS::EnviarEmail(int idRps, bool cancelamento, std::string& mensagem)
{
    app::NotaviaLibrary library(m_programFolder);
    const auto enviar = library.Export<transmission::EnviarEmailNFSeFunction>(transmission::kEnviarEmailNFSe);
    // Same buffer scheme as ModoSubstituicao, with room for 2048 bytes.
    std::string buffer(2048, '\0');
    const bool enviado = enviar(idRps, cancelamento ? 1 : 0, buffer.data(), static_cast<int32_t>(buffer.size())) != 0;
    mensagem = buffer.c_str();
    return enviado;
}

std::string TdmLoteRPS::ObterPDF(int numeroLote, int idRps, const std::string& numeroNFSe, bool abrir)
{
    // A number a city sent that could name another folder names no file: there is no PDF of it.
    if (!platform::IsPlainName(numeroNFSe)) {
        return {};
    }
    // The PDF is looked for as Lote<n>/NFSe_<number>.pdf under the PadraoTx2 folder that holds the
    // batch files.
    const std::string fileName = EngineFolder(m_programFolder, "NFSe\\Engine\\PadraoTx2\\") + "Lote" +
        std::to_string(numeroLote) + "/NFSe_" + numeroNFSe + ".pdf";
    std::string pdf;
    // A complete PDF already on disk is reused; otherwise the library is asked to export it, and
    // the file is accepted when it exists afterwards.
    if (PdfInteiro(fileName)) {
        pdf = fileName;
    } else {
        bool exported = false;
        {
            app::NotaviaLibrary library(m_programFolder);
            const auto exportaPDF = library.Export<transmission::ExportaPDFFunction>(transmission::kExportaPDF);
            exported = exportaPDF(idRps, m_module.CmSQLGlobals().UsuarioID(), m_janelaChamador) != 0;
        }
        if (exported && platform::FileExists(fileName)) {
            pdf = fileName;
        }
        QCoreApplication::processEvents();
    }
    // The file is opened only when asked and found; an empty result means there is no PDF.
    if (abrir && !pdf.empty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(pdf)));
    }
    return pdf;
}
