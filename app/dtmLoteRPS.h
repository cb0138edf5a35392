#pragma once

#include "app/dtmCidadeIBGE.h"
#include "engine/config/CityLookup.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/CmTransaction.h"
#include "framework/data/SqlValue.h"
#include "transmission/NotaviaNFSeExports.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class TClsDBDataModule;

namespace app {

// A text value as the TX2 file carries it: "°" becomes the letter o, quotes, apostrophes and the
// acute and grave accents go, each line break becomes one blank (a break would start a line the
// engine reads as a command or a field), and blanks and control characters around the text go.
// "&", ";" and markup stay: the engine reads each value whole to the end of its line and escapes
// it in the XML, and the note must say what the row says.
std::string LimparTextoTx2(std::string_view text, int tipoLayout);

// The first address of a list separated by "," or ";" (empty when there is none).
std::string PrimeiroEmail(std::string_view emails);

// Items of a provider's parameter string ("IssRetido=1;ValorIss=12.34"). Present: an item
// begins with exactly the key and "=" (case matters); value: the key's value read without case.
bool ParametroPresente(std::string_view parametros, std::string_view chave);
std::string ParametroValor(std::string_view parametros, std::string_view chave);

} // namespace app

// The provider of one RPS row, with its city as the engine knows it.
struct TDadosPrestador
{
    std::string Parametros;
    bool OptanteSimples = false;
    std::string CpfCnpj;
    std::string InscricaoMunicipal;
    std::string RazaoSocial;
    std::string Cidade;
    std::string UF;
    engine::TCidadeEngine Municipio;
    std::string RegimeEspecialTributacao;
    std::string Telefone; // digits
    std::string DDD;      // digits
    // Issues through the national service whatever its city's own system (MEI and the like).
    bool RotaNacional = false;
    // Where its city moved to the national service, keeps issuing through the city's former
    // provider (the same column holds "M").
    bool RotaMunicipal = false;
};

// Hands one RPS to the transmission library: writes the engine configuration and the TX2 batch
// and calls ProcessarLote, asks for a cancellation, or finds the PDF of an issued NFS-e. One
// instance per operation; the library is loaded for each call and unloaded after it.
class TdmLoteRPS
{
public:
    explicit TdmLoteRPS(TClsDBDataModule& module);
    ~TdmLoteRPS();
    TdmLoteRPS(const TdmLoteRPS&) = delete;
    TdmLoteRPS& operator=(const TdmLoteRPS&) = delete;

    // Builds the batch of the RPS and sends it (novoEnvio) or resumes its stored protocol.
    // The library's answer; false without a call when the row does not exist. Errors (a city
    // without layout, a value that does not convert, a missing library) raise before the call.
    bool EnviarLote(int idRps, bool novoEnvio);
    void SolicitarCancelamento(int idRps, const std::string& numeroNFSe);
    // How the city of the row's provider replaces an issued note (transmission::kSemSubstituicao
    // and the others), asked of the library after its configuration is written; `mensagem` says
    // why a city cannot. Nothing is sent.
    int ModoSubstituicao(int idRps, std::string& mensagem);
    // The path of the NFS-e's PDF, exported by the library when no whole PDF is on disk yet;
    // empty when there is none. `abrir` opens it with the desktop's viewer.
    std::string ObterPDF(int numeroLote, int idRps, const std::string& numeroNFSe, bool abrir);
    // Sends the taker's e-mail of the row again (its cancellation when asked); true when the
    // server accepted it. `mensagem` gets the server's answer or the reason it failed.
    bool EnviarEmail(int idRps, bool cancelamento, std::string& mensagem);

    // False lets the library start the batch and close its window by itself (unattended runs).
    void SetInterativo(bool interativo) { m_interativo = interativo; }
    void SetJanelaChamador(transmission::WindowHandle janela) { m_janelaChamador = janela; }

    const TDadosPrestador& Prestador() const { return m_prestador; }
    // The TX2 file the last EnviarLote wrote, and whether it was written in UTF-8.
    const std::string& ArquivoTx2() const { return m_arquivoTx2; }
    bool Utf8() const { return m_utf8; }

private:
    using Row = std::map<std::string, framework::SqlValue, std::less<>>;

    bool Abrir(int idRps);
    void CarregarPrestador();
    void GravarConfiguracao();
    std::vector<std::string> MontarLote(int numeroLote);
    void BlocoRps(std::vector<std::string>& lines);
    void GravarTx2(int numeroLote, const std::vector<std::string>& lines);

    std::string Texto(std::string_view column) const;
    const framework::SqlValue& Valor(std::string_view column) const;

    TClsDBDataModule& m_module;
    std::string m_programFolder;
    TCmTransaction m_CmTransaction;
    TCmIBSQL m_SQL;
    TdmCidadeIBGE m_cidadeIBGE;
    int m_idRps = 0;
    Row m_row;
    TDadosPrestador m_prestador;
    std::string m_arquivoTx2;
    bool m_utf8 = false;
    bool m_interativo = true;
    transmission::WindowHandle m_janelaChamador = 0;
};
