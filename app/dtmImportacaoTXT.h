#pragma once

#include "app/ArquivoImportacao.h"
#include "app/Currency.h"
#include "app/IbsCbsDeclaracao.h"
#include "app/Substituicao.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/CmTransaction.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TClsDBDataModule;

namespace app {

// The input path with its extension replaced by ".RET".
std::string NomeArquivoRetorno(const std::string& inputFile);

// Moves an answer already there out of the way, to the first free name among .RET2, .RET3, …,
// so that no earlier answer stands beside the file while it is processed. Throws, saying what to
// do, when that cannot be done (a folder in the answer's place, a file that cannot be renamed).
void AfastarRetornoAnterior(const std::string& inputFile);

// Frees the answer's place and checks that a file can be created there: an import whose answer
// cannot be written must not start. Throws with the reason.
void ProvarGravacaoRetorno(const std::string& inputFile);

// Writes the answer file (CR LF, Windows-1252), whole or not at all, after moving an older one
// out of the way. Throws when either cannot be done.
void GravarRetorno(const std::string& inputFile, const std::vector<std::string>& lines);

// The answer of an import that could not start (no database, no user): result 2 and the reason.
void ResponderFalha(const std::string& inputFile, const std::string& erro);

} // namespace app

// What an RPS file carries, converted.
struct TDadosImportacao
{
    std::string CpfCnpjPrestador;
    int NumeroLote = 0;
    int NumeroRps = 0;
    std::string CodigoItemListaServico;
    std::string CodigoTributacaoMunicipio;
    std::string DiscriminacaoServico;
    app::Currency ValorServicos;
    app::Currency ValorPis;
    app::Currency ValorCofins;
    app::Currency ValorIr;
    app::Currency ValorCsll;
    app::Currency ValorIssRetido;
    app::Currency AliquotaISS;
    app::Currency AliquotaPIS;
    app::Currency AliquotaCOFINS;
    app::Currency AliquotaIR;
    app::Currency AliquotaCSLL;
    std::string CpfCnpjTomador;
    std::string RazaoSocialTomador;
    std::string InscricaoMunicipalTomador;
    std::string InscricaoEstadualTomador;
    std::string EnderecoTomador;
    std::string NumeroTomador;
    std::string ComplementoTomador;
    std::string BairroTomador;
    std::string CodigoCidadeTomador;
    std::string CidadeTomador;
    std::string UfTomador;
    std::string CepTomador;
    std::string EmailTomador;
    int TipoDocumentoTomador = 0;
    // The IBS/CBS declaration, and which of its keys the file carried at all.
    app::ValoresIbsCbs IbsCbs;
    std::vector<bool> IbsCbsPresentes;
};

struct TDadosCancelamento
{
    bool Cancelar = false;
    std::string CpfCnpjPrestador;
    int Id = 0;
    std::string NumeroNFSe;
};

// Imports one file that another system dropped: an RPS becomes a row of NFSE_RPS and is sent at
// once, a cancel request cancels an issued NFS-e; in every outcome an answer file (.RET) is
// written beside the input.
class TdmImportacaoTXT
{
public:
    explicit TdmImportacaoTXT(TClsDBDataModule& module);
    ~TdmImportacaoTXT();
    TdmImportacaoTXT(const TdmImportacaoTXT&) = delete;
    TdmImportacaoTXT& operator=(const TdmImportacaoTXT&) = delete;

    // Never throws for the import's own errors: they are shown (when there is a screen) and
    // answered with result 2. False when no answer could be written beside the file (the file
    // is then not processed at all when that is known before it starts).
    [[nodiscard]] bool ImportarArquivo(const std::string& fileName);

private:
    struct Resultado
    {
        bool Enviar = false;
        int Id = 0;
        bool NovoEnvio = false;
        bool LerNota = false; // answer with the row's NFS-e values
    };
    struct Nota
    {
        std::string Numero;
        std::string CodigoVerificacao;
    };

    void Importar(const std::string& fileName, const app::ArquivoImportacao& arquivo);
    void Cancelar(const std::string& fileName, const app::ArquivoImportacao& arquivo);
    // Completes the declaration with the issuer's defaults and checks it against the code
    // tables; the reason it is refused, empty when it may go.
    std::string CompletarIbsCbs(TDadosImportacao& dados);
    // Why the file's provider cannot issue (no document, or no customer with it); empty when it can.
    std::string RecusaDoEmissor(const TDadosImportacao& dados, const app::ArquivoImportacao& arquivo);
    // Which value of the file the row could not hold (too long for its column, or a character
    // the database cannot keep), named by its key with the limit; empty when all fit.
    std::string RecusaDeTamanho(const TDadosImportacao& dados,
                                const std::optional<app::PedidoSubstituicao>& substituicao);
    app::PadraoIbsCbs PadraoDoEmissor(const std::string& cpfCnpj, const std::string& item);
    Resultado VerificarDuplicidade(const TDadosImportacao& dados);
    int Inserir(const TDadosImportacao& dados);
    Nota LerNota(int id);
    long long UltimoLog();
    // The library's first entry for the record after `depoisDe`, `senao` when it wrote none.
    std::string MotivoDaBiblioteca(int id, long long depoisDe, const std::string& senao);
    void Log(int id, const std::string& text);

    TClsDBDataModule& m_module;
    TCmTransaction m_CmTransaction;
    TCmIBSQL m_IBSQL;
    TCmIBSQL m_DELETE;
    std::string m_erro;
    Resultado m_resultado;
};
