#pragma once

#include "framework/data/CmDataSet.h"
#include "framework/data/CmDataSource.h"
#include "framework/data/CmTransaction.h"
#include "framework/forms/CmForm.h"

#include <QDate>

#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class TCmDBGrid;
class TClsDBDataModule;

namespace app {
struct DadosSubstituicao;
}

namespace app {

// Where an RPS row stands in the exchange with the city hall. Cancellation is kept apart
// (RET_NFSE_DATA_CANCELAMENTO) and does not change it.
enum class RpsStatus
{
    Pendente = 1,
    Enviado = 2, // sent, result pending
    Emitido = 3,
};

// The columns of a row that decide its status, as stored.
struct RpsRetorno
{
    std::string Fase1;
    std::string Fase2;
    std::string Fase3;
    std::string Fase4;
    std::string NumeroNFSe;
    std::string Protocolo;
};

RpsStatus CalcStatus(const RpsRetorno& row);

// The condition the three check boxes add to the list; empty when every row is wanted.
std::string CondicaoFiltro(bool emitidos, bool pendentes, bool cancelados);
// The list's select statement, with the parameters :CNPJ_CPF, :INICIO and :PROXIMO.
std::string SelectRps(bool emitidos, bool pendentes, bool cancelados);

// The month of a reference date as the list bounds it: its first day, and the first day of
// the next month as an exclusive bound, so that an issue date stored with a time on the
// month's last day still falls inside. Both as "yyyy-mm-dd", the way the column holds dates.
struct LimitesMes
{
    std::string Inicio;
    std::string Proximo;
};
LimitesMes MesDe(const QDate& dataRef);

// "Janeiro de 2005".
QString RotuloMes(const QDate& dataRef);

// What the user found on the city's portal for an RPS whose send got no answer: the note the
// city issued for it, or that there is none.
struct DesfechoEnvio
{
    bool Existe = false;
    std::string NumeroNFSe;
    std::string CodigoVerificacao;
};

} // namespace app

// The office's daily window: the RPS of one provider for one month with their status, from
// which a row is sent, its NFS-e viewed, cancelled, consulted again, or its history read.
// The window never calls the transmission library itself: each action makes its TdmLoteRPS.
class TfrmGerenciadorRPS : public TClsCustomDialog
{
    Q_OBJECT

public:
    explicit TfrmGerenciadorRPS(TClsDBDataModule& module, QWidget* owner = nullptr);
    ~TfrmGerenciadorRPS() override;
    const char* ClassName() const override { return "TfrmGerenciadorRPS"; }

    TCmDataSet& NFSE_RPS() { return m_NFSE_RPS; }
    QComboBox* edtCliente() const { return m_edtCliente; }
    QDateEdit* edtDataRef() const { return m_edtDataRef; }
    QLabel* lblMes() const { return m_lblMes; }
    QCheckBox* chkEmitidos() const { return m_chkEmitidos; }
    QCheckBox* chkPendentes() const { return m_chkPendentes; }
    QCheckBox* chkCancelados() const { return m_chkCancelados; }
    TCmDBGrid* CmDBGrid1() const { return m_CmDBGrid1; }
    QMenu* PopupMenu() const { return m_popup; }

    // Reads the user's settings and opens the list (what showing the window does).
    void Carregar();
    // Rebuilds the list from the check boxes, the provider and the reference date.
    void AplicarFiltro();
    // Stores the user's settings (what closing the window does).
    void SalvarConfiguracao();

    // The status of the current row.
    app::RpsStatus StatusAtual() const;
    bool CanceladoAtual() const;

    // The menu's actions on the current row. Errors of the library call are shown here.
    void EnviarLote();
    void VisualizarNFSe();
    void CancelarNFSe();
    // "Substituir": the issued row's RPS copied, edited by the user with the reason, and sent as
    // the substitute of its note. A city without substitution says so before anything is copied
    // or sent.
    void SubstituirNFSe();
    // What follows the user's confirmation: the copy linked to the note and sent. The new row's
    // id; 0 when the data was refused (the reason shown).
    int SubstituirCom(const app::DadosSubstituicao& dados);
    void HistoricoRegistro();
    // "Envio sem resposta": an RPS sent without an answer the row kept (no protocol, no note)
    // stays marked, and where the city has no consult by RPS no run can ever settle it. The user
    // looks the note up on the city's portal and says what was found.
    void ResolverEnvioSemResposta();
    // What follows the user's answer: checked, confirmed, stored with the user and the time in
    // the row's history; the note's PDF fetched when it exists. False when nothing changed (the
    // reason shown).
    bool ResolverEnvioSemRespostaCom(const app::DesfechoEnvio& desfecho);
    // Whether the current row is such a row.
    bool SemRespostaAtual() const;
    // The row's IBS/CBS declaration, editable while the RPS was never sent.
    void DeclaracaoIbsCbs();
    // Sends the taker's e-mail of the current row again (its cancellation when cancelled).
    void ReenviarEmail();
    // The month's notes of the provider as one zip for the accountant: asks where, then
    // ExportarPeriodoPara. Answers false when nothing was written.
    void ExportarPeriodo();
    bool ExportarPeriodoPara(const std::string& destino);

protected:
    void showEvent(QShowEvent* event) override;
    void FormClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildUi();
    void CarregarClientes();
    void DataRefAlterada();
    void ClienteAlterado();
    int IdAtual() const;
    std::string Texto(const char* field) const;
    bool TemNFSe() const;
    // The newest USUARIO_LOG id of the row, and the city's refusal of its lot accounted after it.
    int UltimoLog(int id);
    std::string RecusaDoLote(int id, int desde);
    void OferecerReenvio(int id, const std::string& protocolo, const std::string& lote, int ultimoLog);
    // Lets the refused protocol go and sends the RPS again under the provider's next lot number.
    void ReenviarComoNovo(int id, const std::string& protocolo, const std::string& loteRecusado);
    long long ProximoLote(TCmTransaction& transaction, int id);
    // Clears the row's protocol and phases so that its next send is a new lot under `lote`, only
    // while the row meets `condicao` (its :PROTOCOLO is `protocolo`). False when it did not.
    bool LiberarComoNovoLote(TCmTransaction& transaction, int id, const std::string& lote, const std::string& condicao,
                             const std::string& protocolo);
    // The RPS number of another row of the provider that holds the note number; empty when none.
    std::string RpsDaNota(TCmTransaction& transaction, int id, const std::string& numero);
    // The largest number of the column among the numeric ones of the row's provider.
    long long MaiorNumero(TCmTransaction& transaction, int id, const char* coluna);
    // The copy's starting point: the row's taker and service, and the provider's next RPS number.
    app::DadosSubstituicao DadosDaNota(int id);
    // Runs an action, shows its error and refreshes the list after it whatever its result.
    template <class Action>
    void Executar(Action&& action);

    TClsDBDataModule& m_module;
    TCmTransaction m_CmTransaction;
    TCmDataSet m_CLIENTE_LKP;
    TCmDataSet m_NFSE_RPS;
    TCmDataSource m_dsNFSE_RPS;
    QComboBox* m_edtCliente = nullptr;
    QLabel* m_pnlCliente = nullptr;
    QDateEdit* m_edtDataRef = nullptr;
    QLabel* m_lblMes = nullptr;
    QCheckBox* m_chkEmitidos = nullptr;
    QCheckBox* m_chkPendentes = nullptr;
    QCheckBox* m_chkCancelados = nullptr;
    TCmDBGrid* m_CmDBGrid1 = nullptr;
    QMenu* m_popup = nullptr;
    bool m_carregando = false;
    bool m_carregado = false;
};
