// nfse: the NFS-e engine from the command line, for integrators and support.

#include "engine/answers/mvlLavantoX.h"
#include "engine/base/mvlExceptions.h"
#include "engine/config/CityLookup.h"
#include "engine/config/Municipalities.h"
#include "engine/crypto/CertificateExpiry.h"
#include "engine/crypto/CertificateStore.h"
#include "engine/crypto/mvlSignerX.h"
#include "engine/datasets/mvlNFSeDataset.h"
#include "engine/datasets/mvlXSDDataset.h"
#include "engine/mvlCollectionFactory.h"
#include "engine/mvlCollectionItem.h"
#include "engine/mvlNFSe.h"
#include "engine/mvlProxyNFSe.h"
#include "engine/transport/MailSender.h"
#include "engine/xml/mvlNFSeXmlUtils.h"
#include "engine/xml/mvlSchemaValidator.h"
#include "engine/xml/mvlXPath.h"
#include "platform/Clock.h"
#include "platform/Cp1252.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"
#include "providers/CollectionTable.h"
#include "providers/Substitution.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Exit codes shared by every command: 0 when done, 1 when the operation or its input failed, 2
// when the command line is wrong.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Global options, read before the command words.
struct Options
{
    std::string ProgramFolder; // empty: the folder of this executable
    std::string LogFolder;     // empty: where the engine's configuration says
};

// The folder asked for on the command line wins over the engine's configuration.
void ApplyLogFolder(const Options& options)
{
    if (!options.LogFolder.empty()) {
        EmvlNFSeException::SetErrorLogFolder(options.LogFolder);
    }
}

// A command matches when its Words are the first arguments; the arguments after them must number
// from MinArgs to MaxArgs before Run receives them.
struct Command
{
    std::vector<std::string_view> Words;
    std::string_view Arguments;
    std::string_view Description;
    // The bounds count option names and their values as separate arguments: "--city X a.xml" is 3.
    size_t MinArgs;
    size_t MaxArgs;
    std::function<int(const Options&, const std::vector<std::string>&)> Run;
};

std::string Environment(const TmvlNFSe& engine)
{
    // Shows the configured environment as its number and its name.
    switch (engine.Ambiente()) {
    case TAmbienteKind::akProducao:
        return "1 (produção)";
    case TAmbienteKind::akHomologacao:
        return "2 (homologação)";
    }
    // The number shown is the enum value plus one, so the two known kinds print 1 and 2, and a
    // third value prints "3 (inválido)".
    return platform::Format("%d (inválido)", static_cast<int>(engine.Ambiente()) + 1);
}

// A name given on the command line is taken in the current folder, as a shell user expects;
// the engine itself takes relative names in the program folder.
std::string CommandLinePath(const std::string& path)
{
    // Made absolute against the current folder and normalized: "../a/./b.xml" run in /work/x gives
    // /work/a/b.xml.
    return std::filesystem::absolute(path).lexically_normal().string();
}

int RunCity(const Options& options, const std::vector<std::string>& args)
{
    // Only the first argument is checked: a blank name is a usage error.
    if (platform::Trim(args[0]).empty()) {
        std::cerr << "Informe o nome, a chave, o apelido ou o código IBGE da cidade.\n";
        return kUsage;
    }
    // Only to tell a key named after a collection from a city's key.
    providers::RegisterCollections();
    TmvlNFSe engine(options.ProgramFolder);
    std::string key = args[0];
    // With a state, the name and state are looked up and the engine key found replaces the name;
    // TipoLayout 0 means the city has no layout, and the command fails.
    if (args.size() > 1) {
        const engine::TCidadeEngine city = engine::LocalizarCidade(args[0], args[1], engine.BaseFolder());
        if (city.TipoLayout == 0) {
            std::cerr << platform::Format("A cidade \"%s\" do estado \"%s\" não possui layout", args[0], args[1])
                      << '\n';
            return kFailed;
        }
        key = city.CidadeEngine;
    }
    // The configuration is loaded when its file exists, otherwise only the locals; the --log
    // folder is applied after LoadConfig so the command line wins.
    if (platform::FileExists(engine.CaminhoArquivoConfig())) {
        engine.LoadConfig();
        ApplyLogFolder(options);
    } else {
        engine.CarregarLocais();
    }
    engine.SetCidade(key);
    engine.CarregarLocais(); // the city's own section of the locals file

    // The table is held in this shared_ptr while row, found in it, is read below.
    const std::shared_ptr<const engine::MunicipalityTable> table = engine.TabelaMunicipios();
    const engine::Municipality* row = engine.MunicipioDaTabela(*table);
    const std::string& collection = engine.ConfiguracoesWebService().CollectionName;
    std::cout << "Cidade: " << engine.Cidade() << '\n';
    if (row != nullptr) {
        std::cout << "Município: " << row->Name << "/" << row->State << '\n';
    }
    std::cout << "Código IBGE: " << engine.CodigoIBGECidade() << '\n'
              << "Coleção: " << collection << '\n'
              << "Origem da coleção: " << engine.OrigemColecao() << '\n';
    // The collection name is matched ignoring case; an unknown or unbuilt collection only prints a
    // warning and does not change the exit code.
    const auto rows = providers::CollectionRows();
    const auto known = std::find_if(rows.begin(), rows.end(), [&collection](const providers::CollectionRow& known) {
        return platform::EqualsIgnoreCase(known.Name, collection);
    });
    if (known == rows.end()) {
        std::cout << "Aviso: não há coleção com esse nome.\n";
    } else if (known->Make == nullptr) {
        std::cout << "Aviso: essa coleção ainda não foi construída.\n";
    }
    if (row != nullptr && !row->Collection.empty()) {
        std::cout << "Tabela de municípios: " << row->Collection << " " << row->Version << " (fonte: " << row->Source
                  << ", " << row->Date << ")\n";
    }
    if (row != nullptr && !row->Note.empty()) {
        std::cout << "Nota: " << row->Note << '\n';
    }
    std::cout << "Ambiente: " << Environment(engine) << '\n';
    // An invalid environment fails after being printed and before any address is resolved.
    if (!engine.AmbienteValido()) {
        return kFailed;
    }
    std::cout << "Arquivo de servidores: " << engine.ArquivoServidoresIni().FileName() << '\n';
    static constexpr std::pair<TTipoServico, std::string_view> kServices[] = {
        {TTipoServico::tsRecepcionarLoteRps, "RecepcionarLoteRps"},
        {TTipoServico::tsConsultarSituacaoLoteRps, "ConsultarSituacaoLoteRps"},
        {TTipoServico::tsConsultarLoteRps, "ConsultarLoteRps"},
        {TTipoServico::tsConsultarNfsePorRps, "ConsultarNfsePorRps"},
        {TTipoServico::tsConsultarNfse, "ConsultarNfse"},
        {TTipoServico::tsCancelarNfse, "CancelarNfse"},
    };
    // The national collection calls one service by its own key.
    static constexpr std::pair<TTipoServico, std::string_view> kNational[] = {{TTipoServico::tsOutro, "SefinNacional"}};
    // For the national collection, compared ignoring case, only its one service address is
    // resolved.
    const bool national = platform::EqualsIgnoreCase(collection, "Nacional");
    int result = kOk;
    for (const auto& [type, name] : national ? std::span<const std::pair<TTipoServico, std::string_view>>(kNational)
                                             : std::span<const std::pair<TTipoServico, std::string_view>>(kServices)) {
        try {
            // The national service is looked up by its key; the six standard services by their
            // type alone.
            const TmvlCustomNFSe::TEnderecoServico address =
                engine.ObterEnderecoServico(type, type == TTipoServico::tsOutro ? name : std::string_view());
            std::cout << name << ": " << address.Url << '\n' << "    origem: " << address.Origem << '\n';
        } catch (const EmvlNFSeAddressException& error) {
            std::cout << name << ": " << error.what() << '\n';
            result = kFailed;
        }
    }
    return result;
}

int RunXmlValidate(const Options& options, const std::vector<std::string>& args)
{
    engine::GovX16Utility utility(options.ProgramFolder);
    const std::string xml = utility.ReadTextFile(CommandLinePath(args[0]));
    const std::string target = CommandLinePath(args[1]);
    // A file is taken as the schema itself; a folder is searched by FindSchemaFor, and no match
    // prints LastError and fails.
    std::string schema = target;
    if (platform::DirectoryExists(target)) {
        schema = utility.FindSchemaFor(xml, target);
        if (schema.empty()) {
            std::cerr << utility.LastError() << '\n';
            return kFailed;
        }
    }
    TmvlSchemaValidator validator;
    validator.LoadXML(xml);
    validator.SetSchemaFolder(platform::ExtractFilePath(schema));
    validator.AddSchema(validator.DocumentElement().NamespaceURI(), schema);
    if (validator.Validate()) {
        std::cout << "Válido segundo " << schema << '\n';
        return kOk;
    }
    // Every error is listed with its line, then the count; an invalid document exits with 1.
    for (const TmvlSchemaValidator::Error& error : validator.Errors()) {
        std::cout << platform::Format("linha %d: %s", error.Line, error.Reason) << '\n';
    }
    std::cout << platform::Format("%d erro(s) segundo %s", static_cast<int>(validator.Errors().size()), schema) << '\n';
    return kFailed;
}

int RunXmlFormat(const Options& options, const std::vector<std::string>& args)
{
    engine::GovX16Utility utility(options.ProgramFolder);
    const std::string fileName = CommandLinePath(args[0]);
    bool wellFormed = false;
    // FormatXml reports through wellFormed; malformed input prints nothing to standard output.
    const std::string formatted = FormatXml(utility.ReadTextFile(fileName), &wellFormed);
    if (!wellFormed) {
        std::cerr << platform::Format("O arquivo %s não é um XML bem formado.", fileName) << '\n';
        return kFailed;
    }
    std::cout << formatted << '\n';
    return kOk;
}

// "--name value" options after a command, and the words that are not options.
struct CommandLine
{
    // Kept in the order given; a repeated option keeps every pair, but Option returns the first.
    std::vector<std::pair<std::string, std::string>> Options;
    // Every other argument that starts with "--" and is not an option that takes a value.
    std::vector<std::string> Flags;
    std::vector<std::string> Words;

    const std::string* Option(std::string_view name) const
    {
        for (const auto& [key, value] : Options) {
            if (key == name) {
                return &value;
            }
        }
        return nullptr;
    }
    bool Flag(std::string_view name) const
    {
        for (const std::string& flag : Flags) {
            if (flag == name) {
                return true;
            }
        }
        return false;
    }
};

// withValue names the options that take the next argument: "--city X a.xml" gives the option
// (--city, X) and the word a.xml. A value that starts with "--" is still taken as the value.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::vector<std::string_view>& withValue)
{
    CommandLine line;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool takesValue = false;
        for (std::string_view name : withValue) {
            takesValue = takesValue || arg == name;
        }
        if (takesValue) {
            if (i + 1 >= args.size()) {
                // A value option at the end is an error; it is thrown to Run, which prints it and
                // exits with 1.
                throw std::invalid_argument(platform::Format("A opção %s precisa de um valor.", arg));
            }
            line.Options.emplace_back(arg, args[i + 1]);
            ++i;
        } else if (arg.starts_with("--")) {
            line.Flags.push_back(arg);
        } else {
            line.Words.push_back(arg);
        }
    }
    return line;
}

// A password given on the command line shows in the process list: without --password it is
// read from the first line of the standard input.
std::string Password(const CommandLine& line)
{
    if (const std::string* password = line.Option("--password")) {
        return *password;
    }
    // A trailing CR is removed so a line ending in CRLF gives the same password; an empty line
    // gives an empty password.
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return password;
}

// The engine of a city, configured from the program folder; its logs are named on the error
// output as they are written.
std::unique_ptr<TmvlNFSe> OpenCityEngine(const Options& options, const std::string& city)
{
    providers::RegisterCollections();
    auto engine = std::make_unique<TmvlNFSe>(options.ProgramFolder);
    // Same steps as the city command: the configuration, or only the locals when there is none,
    // then the city, then the locals again for the city's section.
    if (platform::FileExists(engine->CaminhoArquivoConfig())) {
        engine->LoadConfig();
        ApplyLogFolder(options);
    } else {
        engine->CarregarLocais();
    }
    engine->SetCidade(city);
    engine->CarregarLocais();
    // Each log's name and file go to the error output, leaving standard output for the answer
    // alone.
    engine->SetOnLog([](const std::string& nome, const std::string&, const std::string& fileName) {
        std::cerr << platform::Format("log %s: %s", nome, fileName) << '\n';
    });
    engine->SetOnProgresso([](const std::string& message) { std::cerr << message << '\n'; });
    return engine;
}

void PrintAnswer(const std::string& answer)
{
    // Adds a newline only when the answer lacks one, so the output always ends a line.
    std::cout << answer;
    if (!answer.empty() && answer.back() != '\n') {
        std::cout << '\n';
    }
}

// Why a city's answer is no answer at all, or empty when it is one: the operation's own
// failure ("-1;" and the answer's log), a SOAP fault, text that is not XML.
std::string AnswerFailure(const std::string& answer)
{
    // "-1" alone, or "-1;" followed by the path of the answer's log: "-1;resp.xml" names resp.xml,
    // the text after the three-character prefix.
    if (answer == "-1" || answer.starts_with("-1;")) {
        return answer.size() > 3
            ? platform::Format("A operação falhou; a resposta do servidor está em %s", answer.substr(3))
            : std::string("A operação falhou.");
    }
    std::string fault;
    // The SOAP 1.1 faultstring is tried first, then the SOAP 1.2 Reason/Text; both are matched by
    // local name, so any prefix is found.
    if (SelectNodeText(answer, R"(//*[local-name()="Fault"]/*[local-name()="faultstring"])", fault) ||
        SelectNodeText(answer, R"(//*[local-name()="Fault"]//*[local-name()="Reason"]/*[local-name()="Text"])",
                       fault)) {
        return "O servidor respondeu com uma falha: " + std::string(platform::Trim(fault));
    }
    const std::string_view text = platform::Trim(answer);
    // Only text that starts with "<" is parsed; other text passes as an answer when it is valid
    // UTF-8 with no control characters.
    const bool markup = text.starts_with('<');
    // Any byte below 0x20 other than tab, CR and LF marks the text as binary.
    const bool binary = !platform::IsValidUtf8(text) || std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
    });
    // Empty, binary or malformed markup are all reported as a malformed answer.
    if (text.empty() || binary || (markup && !XmlIsWellFormed(text))) {
        return "A resposta do servidor não é um XML bem formado.";
    }
    return {};
}

// A city's answer goes to the output only when it is one; otherwise the reason goes to the
// error output and the command fails, so a script never takes garbage for a result.
int PrintCityAnswer(const std::string& answer)
{
    const std::string failure = AnswerFailure(answer);
    if (!failure.empty()) {
        std::cerr << failure << '\n';
        return kFailed;
    }
    PrintAnswer(answer);
    return kOk;
}

std::string Extras(const CommandLine& line)
{
    // Empty when --extras is absent.
    const std::string* extras = line.Option("--extras");
    return extras ? *extras : std::string();
}

int RunTx2Xml(const Options& options, const std::vector<std::string>& args)
{
    const CommandLine line = ParseCommandLine(args, {"--mapping", "--schema-dir", "--section", "--city", "--extras"});
    // Exactly one of --mapping and --city is required: the negations compare equal when both or
    // neither are given. There must also be one file and no flags.
    if ((!line.Option("--mapping") == !line.Option("--city")) || line.Words.size() != 1 || !line.Flags.empty()) {
        throw std::invalid_argument("Informe --mapping ARQUIVO ou --city CIDADE, e o arquivo TX2.");
    }
    if (const std::string* city = line.Option("--city")) {
        // The city's own conversion, as the batch window runs it.
        const std::unique_ptr<TmvlNFSe> engine = OpenCityEngine(options, *city);
        TmvlProxyNFSe proxy(engine.get());
        PrintAnswer(proxy.GerarXMLPorTX2(CommandLinePath(line.Words[0]), Extras(line)));
        return kOk;
    }
    // The engine's own conversion, so the field sizes are the ones it sends with.
    const std::string section = line.Option("--section") ? *line.Option("--section") : "ENVIAR";
    TmvlNFSeDataSet dataSet;
    dataSet.SetConfigSection(section);
    if (const std::string* schemaDir = line.Option("--schema-dir")) {
        // The schema folder is made absolute and given a trailing separator.
        dataSet.Tree().SetSchemaDirectory(platform::IncludeTrailingSeparator(CommandLinePath(*schemaDir)));
    }
    dataSet.SetMappingFileName(CommandLinePath(*line.Option("--mapping")));
    dataSet.Prepare();
    // An operation writes its own declaration around the lot; alone, the lot shows the mapping's.
    dataSet.Tree().SetXMLHeader(dataSet.Tree().Mapping().ReadString(section, "XMLHeader"));
    dataSet.LoadTx2File(CommandLinePath(line.Words[0]));
    std::cout << dataSet.GetXml() << '\n';
    return kOk;
}

int RunSign(const Options& options, const std::vector<std::string>& args)
{
    const CommandLine line = ParseCommandLine(args, {"--pfx", "--password", "--cert", "--id", "--city", "--extras"});
    // With --city and exactly one XML the document is signed as the city signs it; any other shape
    // falls through to standalone signing, which needs exactly one of --pfx and --cert.
    if (const std::string* city = line.Option("--city"); city && line.Words.size() == 1) {
        // As the city's collection signs: its settings and the certificate of the configuration,
        // or the one given.
        const std::unique_ptr<TmvlNFSe> engine = OpenCityEngine(options, *city);
        if (const std::string* pfx = line.Option("--pfx")) {
            engine->SetCaminhoCertificado(CommandLinePath(*pfx));
            // The password comes from --password, or else from the first line of standard input.
            engine->SetSenhaCertificado(Password(line));
        } else if (const std::string* name = line.Option("--cert")) {
            engine->SetNomesCertificado({*name});
        }
        TmvlProxyNFSe proxy(engine.get());
        PrintAnswer(proxy.AssinarXML(engine->Utility().ReadTextFile(CommandLinePath(line.Words[0])), Extras(line)));
        return kOk;
    }
    // A standalone signature needs one XML and exactly one certificate source: both or neither is
    // an error.
    if (line.Words.size() != 1 || (line.Option("--pfx") == nullptr) == (line.Option("--cert") == nullptr)) {
        throw std::invalid_argument("Informe o XML e um certificado: --pfx ARQUIVO ou --cert NOME.");
    }
    engine::GovX16Utility utility(options.ProgramFolder);
    // A file named on the command line is the user's, relative to where the command runs.
    const std::string xml = utility.ReadTextFile(CommandLinePath(line.Words[0]));

    TmvlSignerX signer;
    signer.SetRemoveAccents(false);
    signer.SetSecondOption(3);
    // --sha256 selects signature option 1, and its absence option 0.
    signer.SetSignatureOption(line.Flag("--sha256") ? 1 : 0);
    if (const std::string* pfx = line.Option("--pfx")) {
        signer.SetCaminhoCertificado(*pfx);
        signer.SetSenhaCertificado(Password(line));
    } else {
        signer.SetNomesCertificado(*line.Option("--cert"));
    }

    std::string result;
    if (const std::string* id = line.Option("--id")) {
        TmvlXPath document;
        document.LoadXML(xml);
        // XPathLiteral quotes the id, so any id text forms a valid XPath; when no element has that
        // Id, the command fails naming it.
        const std::string name =
            document.Evaluate(platform::Format("local-name(//*[@Id=%s])", engine::XPathLiteral(*id)));
        if (name.empty()) {
            throw std::invalid_argument(platform::Format("Nenhum elemento com Id=\"%s\" no XML.", *id));
        }
        // Every Component() call applies the signer's own settings again: the element to
        // sign is set on the component that signs.
        signer.SetIdAttribute("Id");
        OstreloX& component = signer.Component();
        component.SetElementName(name);
        result = component.Sign(xml, *id);
    } else {
        TmvlXPath document;
        document.LoadXML(xml);
        const std::string root = document.Evaluate("local-name(/*)");
        engine::SigningSettings settings;
        // A lot has its RPS and the lot signed by SignDocumentWithSignerX; any other document is
        // signed whole under its root element, with no Id attribute.
        if (engine::IsLotDocument(root)) {
            // RPS that already carry an Id keep it.
            settings.IdRpsAutomatico = document.Evaluate(R"(count(//*[local-name()="InfRps"][not(@Id)]))") != "0";
            result = engine::SignDocumentWithSignerX(xml, settings, signer);
        } else {
            signer.SetIdAttribute({});
            OstreloX& component = signer.Component();
            component.SetElementName(root);
            result = component.Sign(xml, {});
        }
    }
    // Ends the output with a newline when the signed text lacks one.
    std::cout << result;
    if (!result.empty() && result.back() != '\n') {
        std::cout << '\n';
    }
    return kOk;
}

int RunCertImport(const Options&, const std::vector<std::string>& args)
{
    const CommandLine line = ParseCommandLine(args, {"--password"});
    // The single word is the .pfx file; --password is optional.
    if (line.Words.size() != 1) {
        throw std::invalid_argument("Informe o arquivo .pfx do certificado.");
    }
    engine::CertificateStore store;
    const engine::Certificate certificate = store.Import(line.Words[0], Password(line));
    std::cout << "Certificado instalado: " << certificate.SubjectName() << '\n'
              << "Válido até: "
              << platform::FormatDateTime("dd/mm/yyyy", certificate.ValidTo(), platform::BrazilianFormatSettings())
              << '\n'
              << "Impressão digital (SHA-1): " << certificate.Thumbprint() << '\n';
    return kOk;
}

int RunCertList(const Options&, const std::vector<std::string>&)
{
    engine::CertificateStore store;
    // One instant is taken for every certificate, so all are judged against the same time.
    const platform::DateTime now = platform::Clock::Now();
    for (const engine::Certificate& certificate : store.Certificates()) {
        std::cout << certificate.SubjectName() << " | válido até "
                  << platform::FormatDateTime("dd/mm/yyyy", certificate.ValidTo(), platform::BrazilianFormatSettings())
                  << (certificate.IsValidAt(now) ? "" : " (fora da validade)") << " | série "
                  << certificate.SerialNumber() << " | SHA-1 " << certificate.Thumbprint() << '\n';
    }
    return kOk;
}

// A message with the [MAIL] settings of nfseConfig.ini; the server's answer on the output.
int RunMail(const Options& options, const std::vector<std::string>& args)
{
    const CommandLine line = ParseCommandLine(args, {"--to", "--subject", "--message"});
    const std::string* to = line.Option("--to");
    // A missing or blank --to is rejected before the engine is built.
    if (!to || platform::Trim(*to).empty()) {
        throw std::invalid_argument("Informe o destinatário com --to.");
    }
    // At least one file to attach is required.
    if (line.Words.empty()) {
        throw std::invalid_argument("Informe os arquivos a anexar (o PDF e o XML da nota).");
    }
    TmvlNFSe engine(options.ProgramFolder);
    // The mail server comes from the configuration file, so a missing file is an error that names
    // its path.
    if (!platform::FileExists(engine.CaminhoArquivoConfig())) {
        throw std::invalid_argument("O arquivo " + engine.CaminhoArquivoConfig() +
                                    " não existe: é nele, na seção MAIL, que fica o servidor de e-mail.");
    }
    ApplyLogFolder(options);
    const platform::IniFile config(engine.CaminhoArquivoConfig());
    engine.EmailSettings() = ReadEmailSettings(config);
    engine::MailSettings settings = engine.MailSettings();
    // --subject and --message replace what the configuration gives.
    if (const std::string* subject = line.Option("--subject")) {
        settings.Subject = *subject;
    }
    if (const std::string* message = line.Option("--message")) {
        settings.Message = *message;
    }
    // A blank subject, whether from the file or from the option, becomes "NFS-e".
    if (platform::Trim(settings.Subject).empty()) {
        settings.Subject = "NFS-e";
    }
    // Empty when the MAIL section has no such key.
    settings.CaBundle = config.ReadString("MAIL", "ArquivoAutoridadesCertificadoras", "");
    std::vector<std::string> files;
    for (const std::string& word : line.Words) {
        files.push_back(CommandLinePath(word));
    }
    // The server's answer goes to standard output; the attachments were made absolute against the
    // current folder.
    std::cout << engine::MailSender(settings).Send(*to, files) << '\n';
    return kOk;
}

// The six services every city's servers file may name; any other name is a service of the
// provider's own (its address key and its SOAP action).
TTipoServico ServiceType(std::string_view name)
{
    // Compared ignoring case, so "recepcionarloterps" is the reception service.
    static constexpr std::pair<std::string_view, TTipoServico> kTypes[] = {
        {"RecepcionarLoteRps", TTipoServico::tsRecepcionarLoteRps},
        {"ConsultarSituacaoLoteRps", TTipoServico::tsConsultarSituacaoLoteRps},
        {"ConsultarLoteRps", TTipoServico::tsConsultarLoteRps},
        {"ConsultarNfsePorRps", TTipoServico::tsConsultarNfsePorRps},
        {"ConsultarNfse", TTipoServico::tsConsultarNfse},
        {"CancelarNfse", TTipoServico::tsCancelarNfse},
    };
    for (const auto& [service, type] : kTypes) {
        if (platform::EqualsIgnoreCase(service, name)) {
            return type;
        }
    }
    // Any other name, including a misspelled standard one, is treated as a provider service of its
    // own.
    return TTipoServico::tsOutro;
}

int RunSend(const Options& options, const std::vector<std::string>& args)
{
    const CommandLine line = ParseCommandLine(args, {"--city", "--operation", "--service", "--extras"});
    const std::string* city = line.Option("--city");
    const std::string* operation = line.Option("--operation");
    const std::string* service = line.Option("--service");
    // Needs --city, one XML file, and exactly one of --operation and --service.
    if (!city || line.Words.size() != 1 || (operation == nullptr) == (service == nullptr)) {
        throw std::invalid_argument(
            "Informe --city CIDADE, --operation OPERACAO ou --service SERVICO, e o arquivo XML.");
    }
    const std::unique_ptr<TmvlNFSe> opened = OpenCityEngine(options, *city);
    TmvlNFSe& engine = *opened;
    // A file named on the command line is the user's, relative to where the command runs.
    const std::string xml = engine.Utility().ReadTextFile(CommandLinePath(line.Words[0]));

    std::string answer;
    try {
        if (service) {
            // The request as it stands, in the city's envelope, logged like every provider request.
            const std::string request = CompactXml(engine.MontarEnvelopeSoap(CompactXml(xml)));
            engine.SalvarLog(request, *service + "-envio");
            answer = engine.ChamarWebService(ServiceType(*service), request, *service, *service);
            engine.SalvarLog(answer, *service + "-resposta");
        } else {
            // The collection's command; XML and Extras are set only when it declares those
            // parameters.
            TmvlCollectionItem& item = engine.ObterComando(*operation);
            if (item.Parametros().Exists("XML")) {
                item.Parametros().SetValue("XML", xml);
            }
            if (item.Parametros().Exists("Extras")) {
                // Without --extras the Extras parameter is cleared to empty.
                item.Parametros().SetValue("Extras", line.Option("--extras") ? *line.Option("--extras") : "");
            }
            answer = engine.ExecutarComando(*operation);
        }
    } catch (const EmvlNFSeComunicationServerErrorException& error) {
        // The command keeps no record of what it sent: the user must know that a lot whose
        // answer was lost may be at the city, and that running the command again could issue
        // its notes a second time.
        if (platform::ContainsIgnoringCase(service ? *service : *operation, "Consult")) {
            throw;
        }
        throw std::runtime_error(std::string(error.what()) +
                                 "\nA prefeitura pode ter recebido o envio antes de a resposta se perder: consulte-a "
                                 "(nfse consult) antes de enviar de novo.");
    }
    // The answer is printed only when it is one; otherwise the reason goes to the error output
    // with exit 1.
    return PrintCityAnswer(answer);
}

int RunConsult(const Options& options, const std::vector<std::string>& args)
{
    const CommandLine line = ParseCommandLine(args, {"--city", "--extras"});
    const std::string* city = line.Option("--city");
    const std::string kind = line.Words.empty() ? std::string() : line.Words.front();
    // Counts the words after the kind: "rps 10 A 1" gives kind rps and 3 values.
    const size_t values = line.Words.size() - (line.Words.empty() ? 0 : 1);
    const bool fits =
        (kind == "lot" && values == 1) || (kind == "rps" && values == 3) || (kind == "nfse" && values == 1);
    if (!city || !fits) {
        throw std::invalid_argument("Informe --city CIDADE e lot PROTOCOLO, rps NUMERO SERIE TIPO ou nfse NUMERO.");
    }
    const std::unique_ptr<TmvlNFSe> engine = OpenCityEngine(options, *city);
    TmvlProxyNFSe proxy(engine.get());
    // The fits check guarantees the words each kind reads are present.
    if (kind == "lot") {
        return PrintCityAnswer(proxy.ConsultarLote(line.Words[1], Extras(line)));
    }
    if (kind == "rps") {
        return PrintCityAnswer(proxy.ConsultarNFSePorRPS(line.Words[1], line.Words[2], line.Words[3], Extras(line)));
    }
    return PrintCityAnswer(proxy.ConsultarNota(line.Words[1], Extras(line)));
}

int RunCancel(const Options& options, const std::vector<std::string>& args)
{
    const CommandLine line = ParseCommandLine(args, {"--city", "--extras"});
    const std::string* city = line.Option("--city");
    // Needs --city and exactly one note key.
    if (!city || line.Words.size() != 1) {
        throw std::invalid_argument("Informe --city CIDADE e a chave da nota (número da NFS-e, \"_\" e o resto).");
    }
    const std::unique_ptr<TmvlNFSe> engine = OpenCityEngine(options, *city);
    TmvlProxyNFSe proxy(engine.get());
    return PrintCityAnswer(proxy.CancelarNota(line.Words[0], Extras(line)));
}

// A city's answer read as the batch reads it, by the rows of the city's collection.
int RunAnswer(const Options& options, const std::vector<std::string>& args)
{
    static constexpr std::pair<std::string_view, engine::AnswerKind> kKinds[] = {
        {"sincrono", engine::AnswerKind::SyncSend}, {"assincrono", engine::AnswerKind::AsyncSend},
        {"lote", engine::AnswerKind::LotQuery},     {"cancelamento", engine::AnswerKind::Cancel},
        {"rps", engine::AnswerKind::RpsQuery},
    };
    const CommandLine line = ParseCommandLine(args, {"--city"});
    const std::string* city = line.Option("--city");
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& entry) {
        // Matches only with exactly a kind and a file: "lote a.xml" picks the lot query.
        return line.Words.size() == 2 && entry.first == line.Words[0];
    });
    if (!city || kind == std::end(kKinds)) {
        throw std::invalid_argument(
            "Informe --city CIDADE, o tipo da resposta (sincrono, assincrono, lote, cancelamento ou rps) e o arquivo.");
    }
    const std::unique_ptr<TmvlNFSe> engine = OpenCityEngine(options, *city);
    TmvlLavantoX reader(engine.get());
    // Each CSV row ends in "\n".
    reader.SetDelimitadorDaLinha("\n");
    std::cout << reader.RespostaCsv(kind->second, engine->Utility().ReadTextFile(CommandLinePath(line.Words[1])));
    return kOk;
}

int RunSubstitute(const Options& options, const std::vector<std::string>& args)
{
    const CommandLine line = ParseCommandLine(args, {"--city", "--extras", "--motivo", "--justificativa"});
    const std::string* city = line.Option("--city");
    // A wrong shape prints its message and returns 2 directly, rather than throwing, which would
    // give 1.
    if (city == nullptr || line.Words.size() != 2 || !line.Flags.empty()) {
        std::cerr << "Informe --city CIDADE, a nota a substituir e o arquivo TX2 da nota nova.\n";
        return kUsage;
    }
    const std::unique_ptr<TmvlNFSe> engine = OpenCityEngine(options, *city);
    TmvlProxyNFSe proxy(engine.get());
    providers::SubstitutionRequest request;
    request.NotaSubstituida = line.Words[0];
    // A missing --motivo or --justificativa is sent as empty.
    request.CodigoMotivo = line.Option("--motivo") ? *line.Option("--motivo") : std::string();
    request.Motivo = line.Option("--justificativa") ? *line.Option("--justificativa") : std::string();
    return PrintCityAnswer(
        providers::Substituir(*engine, proxy, CommandLinePath(line.Words[1]), request, Extras(line)));
}

// Scripts that watch the certificate tell the cases apart by the exit code alone.
constexpr int kCertExpiring = 3;
// Expired and not-yet-valid certificates share this code.
constexpr int kCertUnusable = 4;

int RunCertShow(const Options& options, const std::vector<std::string>& args)
{
    const CommandLine line = ParseCommandLine(args, {"--pfx", "--password", "--cert"});
    // No words or flags are allowed, and --pfx and --cert not both; with neither, the configured
    // certificate is shown.
    if (!line.Words.empty() || !line.Flags.empty() || (line.Option("--pfx") && line.Option("--cert"))) {
        std::cerr << "Informe no máximo um certificado: --pfx ARQUIVO ou --cert NOME.\n";
        return kUsage;
    }
    std::optional<engine::Certificate> certificate;
    if (const std::string* pfx = line.Option("--pfx")) {
        certificate = engine::Certificate::FromPkcs12File(CommandLinePath(*pfx), Password(line));
    } else if (const std::string* name = line.Option("--cert")) {
        // The certificate is chosen by name from the user's store.
        certificate = engine::SelectCertificate(*name, {}, {}, engine::CertificateStore());
    } else {
        TmvlNFSe engine(options.ProgramFolder);
        // Without --pfx or --cert the configuration is loaded; when it names no certificate, the
        // command throws and exits with 1.
        engine.LoadConfig();
        ApplyLogFolder(options);
        certificate = engine.ConfiguredCertificate();
        if (!certificate) {
            throw std::runtime_error("Nenhum certificado foi configurado em " + engine.CaminhoArquivoConfig() +
                                     ": informe --pfx ARQUIVO ou --cert NOME.");
        }
    }
    const platform::DateTime now = platform::Clock::Now();
    const std::string commonName = certificate->SubjectName();
    // Taken from the subject name; 11 characters are shown as a CPF, any other length as a CNPJ.
    const std::string document = engine::HolderDocument(commonName);
    const auto dateTime = [](const platform::DateTime& value) {
        return platform::FormatDateTime("dd/mm/yyyy hh:nn:ss", value, platform::BrazilianFormatSettings());
    };
    std::cout << "Titular: " << engine::HolderName(commonName) << '\n'
              << (document.size() == 11 ? "CPF: " : "CNPJ: ") << document << '\n'
              << "Emissor: " << certificate->Issuer() << '\n'
              << "Válido de: " << dateTime(certificate->ValidFrom()) << '\n'
              << "Válido até: " << dateTime(certificate->ValidTo()) << '\n';
    const engine::CertificateExpiry expiry = engine::ExpiryOf(*certificate, now);
    // The notice goes to the error output, so standard output holds only the fields.
    if (const std::string notice = engine::ExpiryNotice(*certificate, now); !notice.empty()) {
        std::cerr << notice << '\n';
    }
    // The exit code follows validity: 0 valid, 3 expiring, 4 expired or not yet valid; a value not
    // listed falls to 1.
    switch (expiry.Validity) {
    case engine::CertificateValidity::Valid:
        std::cout << "Situação: válido\n";
        return kOk;
    case engine::CertificateValidity::Expiring:
        std::cout << platform::Format("Situação: vence em %d dias\n", expiry.DaysLeft);
        return kCertExpiring;
    case engine::CertificateValidity::Expired:
        std::cout << "Situação: vencido\n";
        return kCertUnusable;
    case engine::CertificateValidity::NotYetValid:
        std::cout << "Situação: ainda não válido\n";
        return kCertUnusable;
    }
    return kFailed;
}

const std::vector<Command>& Commands()
{
    // Order matters, because Run takes the first entry whose words match. "cert import" and "cert
    // list" therefore precede the bare "cert": with "cert" first, "cert list" would run
    // RunCertShow with the word "list" and end in usage.
    static const std::vector<Command> kCommands {
        {{"city"},
         "NOME [UF]",
         "a cidade (chave, apelido, código IBGE ou nome e UF): chave, código IBGE, coleção e endereços, com a "
         "origem de cada um",
         1,
         2,
         RunCity},
        {{"xml", "validate"}, "ARQUIVO PASTA_OU_XSD", "valida o XML e lista todos os erros", 2, 2, RunXmlValidate},
        {{"xml", "format"}, "ARQUIVO", "o XML com uma marca por linha, indentado", 1, 1, RunXmlFormat},
        {{"send"},
         "--city CIDADE (--operation OPERACAO [--extras EXTRAS] | --service SERVICO) ARQUIVO.xml",
         "envia o XML ao serviço da cidade (pela operação da coleção, ou direto ao serviço) e mostra a resposta; os "
         "caminhos dos logs saem na saída de erros",
         5,
         7,
         RunSend},
        {{"tx2", "xml"},
         "(--mapping ARQUIVO [--schema-dir PASTA] [--section SECAO] | --city CIDADE [--extras EXTRAS]) LOTE.tx2",
         "o XML do lote TX2 segundo o mapeamento e o schema do provedor (seção padrão ENVIAR), ou como a coleção da "
         "cidade o gera",
         3,
         7,
         RunTx2Xml},
        {{"sign"},
         "(--pfx ARQUIVO [--password SENHA] | --cert NOME) [--id ID] [--sha256] XML  ou  --city CIDADE [--extras "
         "EXTRAS] [--pfx ARQUIVO [--password SENHA] | --cert NOME] XML",
         "assina o elemento de Id ID, ou as RPS e o lote, ou o documento; o XML assinado na saída (sem --password, "
         "a senha vem da entrada padrão)",
         1,
         9,
         RunSign},
        {{"consult"},
         "--city CIDADE [--extras EXTRAS] (lot PROTOCOLO | rps NUMERO SERIE TIPO | nfse NUMERO)",
         "consulta o lote, a NFS-e de um RPS ou a NFS-e pelo número e mostra a resposta",
         4,
         8,
         RunConsult},
        {{"cancel"},
         "--city CIDADE [--extras EXTRAS] CHAVE",
         "cancela a NFS-e da chave (o número antes do primeiro \"_\") e mostra a resposta",
         3,
         5,
         RunCancel},
        {{"substitute"},
         "--city CIDADE [--extras EXTRAS] [--motivo CODIGO] [--justificativa TEXTO] NOTA RPS.tx2",
         "emite a nota do RPS no lugar da NOTA (o número; no serviço nacional, a chave de acesso) e mostra a "
         "resposta; a cidade sem substituição recusa antes de enviar",
         4,
         10,
         RunSubstitute},
        {{"answer"},
         "--city CIDADE (sincrono | assincrono | lote | cancelamento | rps) ARQUIVO",
         "lê a resposta da cidade como o lote a lê, pelas regras da coleção: CSV com a situação (0 sucesso, 1 em "
         "processamento, 2 erro), o motivo, o protocolo e uma linha por nota",
         4,
         4,
         RunAnswer},
        {{"cert", "import"},
         "ARQUIVO.pfx [--password SENHA]",
         "instala o certificado A1 na pasta de certificados do usuário",
         1,
         3,
         RunCertImport},
        {{"mail"},
         "--to ENDERECOS [--subject ASSUNTO] [--message TEXTO] ARQUIVO...",
         "envia os arquivos (o PDF e o XML da nota) por e-mail com a configuração da seção MAIL de nfseConfig.ini "
         "e mostra a resposta do servidor",
         3,
         20,
         RunMail},
        {{"cert", "list"},
         "",
         "os certificados instalados: nome, validade, série e impressão digital",
         0,
         0,
         RunCertList},
        {{"cert"},
         "[--pfx ARQUIVO [--password SENHA] | --cert NOME]",
         "titular, CNPJ/CPF, emissor e validade do certificado (sem opções, o da configuração); saída 3 quando vence "
         "em até 30 dias, 4 quando vencido ou ainda não válido",
         0,
         4,
         RunCertShow},
    };
    return kCommands;
}

void Usage(std::ostream& out)
{
    // The global options come first, then one line per command with its words, its arguments and
    // its description.
    out << "Uso: nfse [--pasta PASTA_DO_PROGRAMA] [--log PASTA_DO_LOG] COMANDO\n"
           "  --log: onde fica nfse_exception.log (padrão: a pasta do programa)\n";
    for (const Command& command : Commands()) {
        std::string words;
        for (std::string_view word : command.Words) {
            words += std::string(word) + " ";
        }
        out << "  nfse " << words << command.Arguments << "\n      " << command.Description << '\n';
    }
}

int Run(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    // Global options are read only before the command; an unknown "--" word here, or --pasta or
    // --log without a value, prints usage and exits with 2.
    while (!args.empty() && args.front().starts_with("--")) {
        if (args.front() == "--pasta" && args.size() > 1) {
            options.ProgramFolder = args[1];
            args.erase(args.begin(), args.begin() + 2);
        } else if (args.front() == "--log" && args.size() > 1) {
            options.LogFolder = args[1];
            args.erase(args.begin(), args.begin() + 2);
        } else if (args.front() == "--help") {
            Usage(std::cout);
            return kOk;
        } else {
            Usage(std::cerr);
            return kUsage;
        }
    }
    // Errors of another program folder are logged there, not beside this executable.
    EmvlNFSeException::SetErrorLogFolder(options.LogFolder.empty() ? options.ProgramFolder : options.LogFolder);
    for (const Command& command : Commands()) {
        if (args.size() < command.Words.size()) {
            continue;
        }
        bool matches = true;
        for (size_t i = 0; i < command.Words.size(); ++i) {
            // Every word of the command must equal the argument in the same position.
            matches = matches && args[i] == command.Words[i];
        }
        if (!matches) {
            continue;
        }
        // The arguments after the command words, as Run receives them.
        const std::vector<std::string> rest(args.begin() + static_cast<long>(command.Words.size()), args.end());
        // A count outside the command's bounds is a usage error, found before Run.
        if (rest.size() < command.MinArgs || rest.size() > command.MaxArgs) {
            Usage(std::cerr);
            return kUsage;
        }
        try {
            // An exception from a command prints its message and exits with 1.
            return command.Run(options, rest);
        } catch (const std::exception& error) {
            std::cerr << error.what() << '\n';
            return kFailed;
        }
    }
    Usage(std::cerr);
    return kUsage;
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing may leave main as an exception: a failure the commands did not expect (a file the
    // system refuses, memory) still ends with a message and the documented code.
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
    } catch (...) {
        std::cerr << "nfse: erro inesperado.\n";
    }
    return kFailed;
}
