#pragma once

#include <string>
#include <string_view>

class TmvlNFSeAbrasf;
class ImvlXSDField;

// The engine's print wrapper: it loads an NFS-e into the engine's print datasets, fills the
// print settings and the extra fields, and has the print driver (Grafivo.so beside the program,
// loaded once per process through its plain C contract) render or export it. It holds no Qt:
// the driver is the only part of printing that does.
class TmvlNfsePrint
{
public:
    explicit TmvlNfsePrint(TmvlNFSeAbrasf& engine);
    TmvlNfsePrint(const TmvlNfsePrint&) = delete;
    TmvlNfsePrint& operator=(const TmvlNfsePrint&) = delete;

    const std::string& NomeArquivoPDF() const { return m_NomeArquivoPDF; }
    void SetNomeArquivoPDF(std::string value) { m_NomeArquivoPDF = std::move(value); }
    const std::string& NomeArquivoRTM() const { return m_NomeArquivoRTM; }
    void SetNomeArquivoRTM(std::string value) { m_NomeArquivoRTM = std::move(value); }
    const std::string& NomeImpressora() const { return m_NomeImpressora; }
    void SetNomeImpressora(std::string value) { m_NomeImpressora = std::move(value); }
    // Where the driver is looked for; the engine's program folder unless set.
    void SetPastaDriver(std::string folder) { m_pastaDriver = std::move(folder); }

    // Builds the print datasets from the note (text or file; the RPS may be empty) and fills
    // the print settings.
    void CarregarXml(std::string_view xmlNFSe, std::string_view xmlRps = {});
    // A field of "Config"; a name it does not have is ignored. The logo, the coat of arms and
    // the municipalities file are print settings too, so they reach the driver's parameters.
    void DefinirConfig(std::string_view campo, std::string_view valor);
    void AbrirCampos();
    void FecharCampos();
    // The text field of that name in any print dataset; "Campo "%s" não encontrado".
    ImvlXSDField& Campo(std::string_view nome);
    // Fills the fields named in the "<!--#CAMPOS:" comment of the note with the values of its
    // "<!--#PARAMETRO:" comment; nothing when either is missing.
    void AplicarComentarios(std::string_view xml);
    // The note's situation where its own documents do not tell it (a note replaced by another
    // whose event the row never received); a situation the documents give is kept.
    void DefinirSituacao(std::string_view situacao);
    // The row's cancel date for notes whose own XML does not say they were cancelled (a city
    // that answers the cancel apart from the note): the print then marks them as such.
    void DefinirCancelamento(std::string_view data);

    // Runs the driver in export mode into `destino` (NomeArquivoPDF when empty).
    void ExportarArquivo(std::string_view xml, std::string_view modelo, int formato, std::string_view destino);
    void Imprimir();
    void Visualizar();
    void Editar();

    // What the driver got last: the print parameter list and the print data.
    const std::string& ListaParametros() const { return m_listaParametros; }
    const std::string& DadosImpressao() const { return m_dadosImpressao; }
    const std::string& Register() const { return m_register; }

    // The note as it is stored, without the print-data comments the batch may append.
    static std::string SemComentarios(std::string_view xml);

private:
    void Executar(const char* operacao, std::string_view modelo, std::string_view destino);
    std::string MontarParametros(std::string_view modelo, std::string_view destino);
    std::string Resolver(std::string_view path) const;
    std::string NormalizarXml(std::string_view text, bool nfse) const;
    void PreencherConfig();
    // Fills the field of every note that leaves it empty: what the note says comes first.
    void PreencherOndeVazio(std::string_view campo, std::string_view valor);
    void PreencherUrlVerificacao();

    TmvlNFSeAbrasf& m_engine;
    std::string m_NomeArquivoPDF;
    std::string m_NomeArquivoRTM = "ModeloImpressao.rtm";
    std::string m_NomeImpressora;
    std::string m_pastaDriver;
    std::string m_dadosImpressao;
    std::string m_register;
    std::string m_listaParametros;
};
