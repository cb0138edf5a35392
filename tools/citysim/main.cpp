/*
 * Runs a simulated city web service from the command line. Options are parsed into server settings
 * and into one input per kind of city. Every city object is then built, and one handler is
 * installed by a fixed precedence: dialect, SimplISS, national, SAATRI, SIGISS, DSF, São Paulo,
 * ABRASF 2.x, ABRASF 1.00, then the minimal ABRASF dialect or a canned answer file. After Start,
 * the program prints the served URL and polls the request journal every 100 ms, printing one line
 * per new request until SIGINT or SIGTERM sets the stop flag. The cities are declared before the
 * server so they outlive the handlers that reference them.
 */
#include "platform/Format.h"
#include "tools/citysim/Abrasf100City.h"
#include "tools/citysim/Abrasf2City.h"
#include "tools/citysim/CitySim.h"
#include "tools/citysim/DialectCatalog.h"
#include "tools/citysim/DialectCity.h"
#include "tools/citysim/DsfCity.h"
#include "tools/citysim/NacionalCity.h"
#include "tools/citysim/SaatriCity.h"
#include "tools/citysim/SaoPauloCity.h"
#include "tools/citysim/SigissCity.h"
#include "tools/citysim/SimplissCity.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// Set by the signal handler and polled by the main loop; it is atomic so the handler's write is
// seen by the loop.
std::atomic<bool> s_stop {false};

void OnSignal(int) noexcept
{
    s_stop = true;
}

void PrintUsage(std::ostream& out)
{
    out << "uso: citysim [--host H] [--port N] [--https --cert CERT.pem --key KEY.pem [--client-ca CA.pem]]\n"
           "               [--path /nfse] [--answer ARQUIVO.xml [--status N]] [--abrasf100 PASTA_ESQUEMAS]\n"
           "               [--abrasf2 ESQUEMA_NFSE.xsd]\n"
           "               [--nacional ESQUEMA_DPS.xsd [--perder-resposta]] [--saopaulo PASTA_ESQUEMAS]\n"
           "               [--dsf PASTA_ESQUEMAS] [--sigiss SENHA]\n"
           "               [--saatri ESQUEMA_NFSE.xsd]\n"
           "               [--simpliss PASTA_ESQUEMAS [--esquema-sincrono ESQUEMA.xsd]]\n"
           "               [--dialeto NOME --esquemas PASTA_ESQUEMAS [--ns-servico URI] [--ns-esquema URI]\n"
           "                [--ns-cidade URI] [--esquema-faixa ESQUEMA.xsd]]\n"
           "Sem --answer, responde no dialeto ABRASF mínimo em --path (padrão /nfse); com --abrasf100,\n"
           "como uma cidade ABRASF 1.00 que valida cada requisição nos esquemas da pasta e confere as\n"
           "assinaturas; com --abrasf2, como uma cidade ABRASF 2.x (envio síncrono, lotes, consultas,\n"
           "cancelamento e substituição) que valida cada pedido no esquema; com --nacional, como o\n"
           "serviço nacional de NFS-e (REST em --path, padrão /SefinNacional), que valida cada DPS no\n"
           "esquema e perde a resposta da primeira nota com --perder-resposta; com --saopaulo, como\n"
           "São Paulo (lotes, envio de teste, consultas e cancelamento), com os pedidos validados nos\n"
           "esquemas da pasta no leiaute que o cabeçalho declara (1 ou 2) e todas as assinaturas\n"
           "conferidas; com --dsf, como uma cidade DSF (lotes, envio síncrono, consultas e\n"
           "cancelamento), com resumos e assinaturas conferidos; com --sigiss, como uma cidade SIGISS\n"
           "(um RPS por chamada, senha, link de impressão); com --saatri, como uma cidade SAATRI\n"
           "(ABRASF 2.x sem assinatura, login e senha no envelope); com --simpliss, como uma cidade\n"
           "SimplISS (ABRASF 1.00 nos namespaces do provedor, login e senha em cada chamada, GerarNfse\n"
           "validado em --esquema-sincrono); com --dialeto, como uma cidade do provedor nomeado, com os\n"
           "esquemas dos modelos lidos de --esquemas (a pasta Esquemas do programa: ABRASF/ e\n"
           "ABRASF22/nfse.xsd). Dialetos:\n";
    // Each known dialect shows its name and, when it has one, what it needs on the command line.
    for (const tools::DialectChoice& dialect : tools::KnownDialects()) {
        out << "  " << dialect.Name << (dialect.Needs.empty() ? std::string() : " " + dialect.Needs) << "\n";
    }
}

int Usage()
{
    // Exit code 2 marks a usage error, as opposed to 1 for a failure while running.
    PrintUsage(std::cerr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    tools::CitySimOptions options;
    std::string path = "/nfse";
    std::string answerFile;
    std::string abrasf100Schemas;
    std::string abrasf2Schema;
    std::string nacionalSchema;
    std::string saoPauloSchemas;
    std::string dsfSchemas;
    std::string sigissPassword;
    std::string saatriSchema;
    std::string simplissSchemas;
    std::string simplissSyncSchema;
    std::string dialectName;
    tools::DialectSettings dialectSettings;
    bool loseAnswer = false;
    bool pathGiven = false;
    int status = 200;
    // A later option overwrites an earlier one; a city option only records its input, and the
    // choice among cities is made after parsing.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the following argument as this option's value; when none remains it throws, and
        // the catch below turns that into usage.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::invalid_argument("falta o valor de " + arg);
            }
            return argv[++i];
        };
        try {
            if (arg == "--host") {
                options.Host = next();
            } else if (arg == "--port") {
                // std::stoi throws on text that is not a number, and that is also caught below:
                // "--port x" prints the error and the usage.
                options.Port = std::stoi(next());
            } else if (arg == "--https") {
                options.Https = true;
            } else if (arg == "--cert") {
                options.CertificateFile = next();
            } else if (arg == "--key") {
                options.KeyFile = next();
            } else if (arg == "--client-ca") {
                options.ClientCaFile = next();
            } else if (arg == "--path") {
                path = next();
                // Remembered so that the national service's default path replaces /nfse only when
                // --path was not given.
                pathGiven = true;
            } else if (arg == "--answer") {
                answerFile = next();
            } else if (arg == "--abrasf100") {
                abrasf100Schemas = next();
            } else if (arg == "--abrasf2") {
                abrasf2Schema = next();
            } else if (arg == "--nacional") {
                nacionalSchema = next();
            } else if (arg == "--dsf") {
                dsfSchemas = next();
            } else if (arg == "--saatri") {
                saatriSchema = next();
            } else if (arg == "--sigiss") {
                sigissPassword = next();
            } else if (arg == "--saopaulo") {
                saoPauloSchemas = next();
            } else if (arg == "--simpliss") {
                simplissSchemas = next();
            } else if (arg == "--esquema-sincrono") {
                simplissSyncSchema = next();
            } else if (arg == "--dialeto") {
                dialectName = next();
            } else if (arg == "--esquemas") {
                dialectSettings.SchemaRoot = next();
            } else if (arg == "--ns-servico") {
                dialectSettings.ServiceNamespace = next();
            } else if (arg == "--ns-esquema") {
                dialectSettings.SchemaNamespace = next();
            } else if (arg == "--ns-cidade") {
                dialectSettings.CityNamespace = next();
            } else if (arg == "--esquema-faixa") {
                dialectSettings.RangeSchema = next();
            } else if (arg == "--help" || arg == "-h") {
                PrintUsage(std::cout);
                return 0;
            } else if (arg == "--perder-resposta") {
                loseAnswer = true;
            } else if (arg == "--status") {
                // Used only by the canned reply of --answer.
                status = std::stoi(next());
            } else {
                // An unknown argument ends with usage and exit code 2, before anything is built.
                return Usage();
            }
        } catch (const std::exception& error) {
            std::cerr << "citysim: " << error.what() << "\n";
            return Usage();
        }
    }

    try {
        // Declared before the server, which calls it until it stops.
        tools::Abrasf100City abrasf100(abrasf100Schemas);
        tools::Abrasf2City abrasf2(abrasf2Schema);
        tools::NacionalCity nacional(nacionalSchema);
        tools::SaoPauloCity saoPaulo(saoPauloSchemas);
        tools::DsfCity dsf(dsfSchemas);
        tools::SigissCity sigiss(sigissPassword);
        tools::SaatriCity saatri(saatriSchema);
        tools::SimplissCity simpliss(simplissSchemas);
        // An empty file name leaves GerarNfse checked only for its signatures and its Rps
        // namespace.
        simpliss.SetSynchronousSchema(simplissSyncSchema);
        // The ledgers of a provider's dialect answer as the reference models do.
        tools::Abrasf100City dialectLedger100(dialectSettings.SchemaRoot.empty() ? std::string()
                                                                                 : dialectSettings.Abrasf100Folder());
        tools::Abrasf2City dialectLedger2(dialectSettings.SchemaRoot.empty() ? std::string()
                                                                             : dialectSettings.Abrasf2Schema());
        std::unique_ptr<tools::DialectCity> dialect;
        if (!dialectName.empty()) {
            // An unknown dialect name ends with usage before the server is created.
            const tools::DialectChoice* choice = tools::FindDialect(dialectName);
            if (!choice) {
                std::cerr << "citysim: dialeto desconhecido: " << dialectName << "\n";
                return Usage();
            }
            // The dialect city is built from the rows the chosen dialect makes of the two ledgers
            // and the settings; the ledgers are declared earlier, so they outlive it.
            dialect =
                std::make_unique<tools::DialectCity>(choice->Rows(dialectLedger100, dialectLedger2, dialectSettings));
        }
        // Declared after every city, so the server is destroyed before any handler's owner.
        tools::CitySim sim(options);
        // When several city options are given, the first matching branch wins: --simpliss with
        // --sigiss installs SimplISS only.
        if (dialect) {
            dialect->Install(sim, path);
        } else if (!simplissSchemas.empty()) {
            simpliss.Install(sim, path);
        } else if (!nacionalSchema.empty()) {
            // The national service defaults to /SefinNacional; an explicit --path, even "/nfse",
            // is kept.
            path = pathGiven ? path : "/SefinNacional";
            nacional.Install(sim, path);
            if (loseAnswer) {
                // Set before Start, so it is the first answer the service would give that gets
                // lost.
                nacional.LoseNextAnswer();
            }
        } else if (!saatriSchema.empty()) {
            saatri.Install(sim, path);
        } else if (!sigissPassword.empty()) {
            sigiss.Install(sim, path);
        } else if (!dsfSchemas.empty()) {
            dsf.Install(sim, path);
        } else if (!saoPauloSchemas.empty()) {
            saoPaulo.Install(sim, path);
        } else if (!abrasf2Schema.empty()) {
            abrasf2.Install(sim, path);
        } else if (!abrasf100Schemas.empty()) {
            abrasf100.Install(sim, path);
        } else if (answerFile.empty()) {
            sim.UseAbrasfDialect(path);
        } else {
            // Read in binary so the body is served byte for byte.
            std::ifstream in(answerFile, std::ios::binary);
            if (!in) {
                std::cerr << "citysim: não foi possível ler " << answerFile << "\n";
                return 1;
            }
            std::ostringstream text;
            text << in.rdbuf();
            tools::CityAnswer answer;
            answer.Status = status;
            answer.Body = text.str();
            // Every request on the path gets this same fixed body and status.
            sim.On(path, std::string(), answer);
        }
        sim.Start();
        // The full URL goes to standard output once the server is up, for a caller to read.
        std::cout << sim.BaseUrl() << path << std::endl;
        // The handlers are installed after Start, so a signal that arrives earlier still gets the
        // default action.
        signal(SIGINT, OnSignal);
        signal(SIGTERM, OnSignal);
        size_t shown = 0;
        while (!s_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Requests returns the whole journal each time; shown indexes the first entry not yet
            // printed, so each request is printed once.
            const auto requests = sim.Requests();
            for (; shown < requests.size(); ++shown) {
                const auto& request = requests[shown];
                std::cout << platform::Format("%s %s SOAPAction=\"%s\" %d bytes%s", request.Method, request.Path,
                                              request.SoapAction, request.Body.size(),
                                              request.ClientSubject.empty() ? std::string()
                                                                            : " cliente=" + request.ClientSubject)
                          << std::endl;
            }
        }
        // Stopped here, while every city is still alive.
        sim.Stop();
    } catch (const std::exception& error) {
        // A failure in construction, Start or Stop ends with exit code 1.
        std::cerr << "citysim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
