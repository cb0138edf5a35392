/*
 * Lists the RPS rows of one provider for one month, filtered by status boxes, and runs the row
 * operations of its context menu. These are sending the lot, viewing, cancelling or replacing the
 * NFS-e, settling a send left without an answer, the IBS/CBS declaration, the taker's e-mail and
 * the month's export. The list is fetched whole under a read-only transaction that ends at once,
 * and every action reads its id and numbers from the current record. Library calls go through a
 * fresh TdmLoteRPS each; row changes use short transactions guarded by the state the user saw,
 * then reload the list.
 */
#include "app/frmGerenciadorRPS.h"

#include "app/Currency.h"
#include "app/PeriodExport.h"
#include "app/Substituicao.h"
#include "app/dtmLoteRPS.h"
#include "app/frmDeclaracaoIbsCbs.h"
#include "app/frmSubstituirNFSe.h"
#include "framework/controls/CmDBGrid.h"
#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/CmSQLGlobals.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/forms/MessageBox.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/OutsideValue.h"
#include "platform/ProgramFolder.h"
#include "platform/TextRules.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressDialog>
#include <QRadioButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Names the window and is the FORMNAME of its log entries, which UltimoLog and RecusaDoLote filter
// on and the record history is opened with; a new value would leave earlier entries unseen by
// them.
constexpr const char* kFormName = "frmGerenciadorRPS";
// How the library accounts a lot the city answered with errors.
constexpr const char* kFalhaRetorno = "Falha Retorno:";

// The same rule as CalcStatus's Emitido, in SQL: all four phases '1' and a note number; a null
// phase or number makes the test unknown, so the row is left out.
constexpr const char* kEmitido = "(RET_FASE1_XML_GERADO = '1') and  (RET_FASE2_XML_ASSINADO = '1') and  "
                                 "(RET_FASE3_XML_ENVIADO = '1') and  (RET_FASE4_RETORNO_NFSE = '1') and  "
                                 "(RET_NFSE_NUMERO <> '')";
// Null-safe, so that a row with a phase never written counts as not issued.
constexpr const char* kNaoEmitido = "not ((RET_FASE1_XML_GERADO = '1' and RET_FASE1_XML_GERADO is not null) and  "
                                    "(RET_FASE2_XML_ASSINADO = '1' and RET_FASE2_XML_ASSINADO is not null) and  "
                                    "(RET_FASE3_XML_ENVIADO = '1' and RET_FASE3_XML_ENVIADO is not null) and  "
                                    "(RET_FASE4_RETORNO_NFSE = '1' and RET_FASE4_RETORNO_NFSE is not null) and  "
                                    "(RET_NFSE_NUMERO <> '' and RET_NFSE_NUMERO is not null))";

// The grid's columns after the status icon, in order: field, title, width (0 keeps the default).
struct Coluna
{
    const char* Field;
    const char* Title;
    // Set on grid column index + 1 in AplicarFiltro, column 0 being the status icon.
    int Width;
    const char* Expression = nullptr; // a column computed by the select, named Field
};
// The taker's e-mail as the office needs to see it: a failure with the server's words, so that
// it can be sent again, or the fact that it went.
constexpr const char* kEmailSituacao = "trim(case when EMAIL_ERRO is not null then 'Falha: ' || EMAIL_ERRO "
                                       "when EMAIL_CANCELAMENTO_ENVIADO is not null then 'Cancelamento enviado' "
                                       "when EMAIL_NFSE_ENVIADO is not null then 'Enviado' else '' end)";
// A replaced note and its substitute name each other; the replaced one reads "SUBSTITUÍDA".
constexpr const char* kSituacao = "trim(case when SUB_ID_RPS_SUBSTITUTO is not null then 'SUBSTITUÍDA' "
                                  "when RET_NFSE_DATA_CANCELAMENTO is not null then 'CANCELADA' "
                                  "when SUB_ID_RPS_SUBSTITUIDO is not null then 'Substitui a NFS-e ' || "
                                  "coalesce(SUB_NFSE_SUBSTITUIDA, '') else '' end)";
// The order here is the order of both the select after ID and the grid's columns 1 to 11, so
// moving an entry moves its column and its width together.
constexpr std::array<Coluna, 11> kColunas {{
    {"LOT_NUMEROLOTE", "Nº Lote", 65},
    {"RPS_NUMERORPS", "Nº RPS", 73},
    {"RET_NFSE_NUMERO", "Nº NFSe", 87},
    {"RPS_DATAEMISSAO", "Emissão RPS", 0},
    {"RPS_VALORSERVICOS", "Valor RPS", 0},
    {"PRE_CPFCNPJPRESTADOR", "Doc. Prestador", 110},
    {"PRE_RAZAOSOCIALPRESTADOR", "Prestador", 290},
    {"TOM_CPFCNPJTOMADOR", "Doc. Tomador", 116},
    {"TOM_RAZAOSOCIALTOMADOR", "Tomador", 0},
    {"EMAIL_SITUACAO", "E-mail", 0, kEmailSituacao},
    {"SITUACAO", "Situação", 0, kSituacao},
}};
// Width of column 0, the ID field with a blank title that StatusDelegate paints over with a
// 16-pixel icon.
constexpr int kStatusWidth = 29;

// A row whose lot went to the city without an answer the row kept, as the batch tells it.
constexpr const char* kSemResposta = "RET_FASE3_XML_ENVIADO = '1' and RET_PROTOCOLO_ASSINCRONO is null and "
                                     "RET_NFSE_NUMERO is null and RET_NFSE_DATA_CANCELAMENTO is null";
// The note number and the verification code columns.
constexpr size_t kNumeroTamanho = 30;

// The literals in this file are UTF-8, as in "Março", so they are converted as such.
QString Nome(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// Emitido needs every phase to be exactly "1" and a note number; anything short of that is Enviado
// when a protocol was kept and Pendente otherwise. For example, phases 1, 1, 1 and 0 with a
// protocol give Enviado. Cancellation plays no part here: callers test it apart.
RpsStatus CalcStatus(const RpsRetorno& row)
{
    if (row.Fase1 == "1" && row.Fase2 == "1" && row.Fase3 == "1" && row.Fase4 == "1" && !row.NumeroNFSe.empty()) {
        return RpsStatus::Emitido;
    }
    return row.Protocolo.empty() ? RpsStatus::Pendente : RpsStatus::Enviado;
}

// Gives the extra where-clause for the three status boxes, or nothing when the list must not be
// narrowed. For example, Emitidos and Cancelados checked give issued rows or cancelled ones;
// Pendentes alone, the default, gives rows neither issued nor cancelled.
std::string CondicaoFiltro(bool emitidos, bool pendentes, bool cancelados)
{
    const std::string ativo = "(RET_NFSE_DATA_CANCELAMENTO is NULL )";
    const std::string cancelado = "(RET_NFSE_DATA_CANCELAMENTO is NOT NULL )";
    // All three checked and none checked alike give no condition, so an empty choice shows every
    // row rather than none.
    if (emitidos == pendentes && pendentes == cancelados) {
        return {};
    }
    // Issued and pending together are every row not cancelled, whatever its phases.
    if (emitidos && pendentes) {
        return "( RET_NFSE_DATA_CANCELAMENTO is NULL ) ";
    }
    if (emitidos && cancelados) {
        return " (" + std::string(kEmitido) + ") or  " + cancelado;
    }
    if (pendentes && cancelados) {
        return " " + std::string(kNaoEmitido) + " or  " + cancelado;
    }
    if (emitidos) {
        return " " + std::string(kEmitido) + " and  " + ativo;
    }
    if (pendentes) {
        return " " + std::string(kNaoEmitido) + " and  " + ativo;
    }
    return "( RET_NFSE_DATA_CANCELAMENTO is NOT NULL ) ";
}

// Builds the list's select: ID first, then each column of kColunas in order, the computed ones
// under their Field alias, then the hidden columns that RowStatus, RowCancelled and TemNFSe read.
// The parameters are the provider's document and the month as MesDe gives it: its first day
// included, the next month's first day left out.
std::string SelectRps(bool emitidos, bool pendentes, bool cancelados)
{
    std::string sql = "select ID";
    for (const Coluna& coluna : kColunas) {
        sql += coluna.Expression ? std::string(", ") + coluna.Expression + " as " + coluna.Field
                                 : std::string(", ") + coluna.Field;
    }
    // TEM_XML is 1 when the row keeps a non-empty XML of its note, the test TemNFSe uses before
    // viewing, cancelling, replacing or mailing.
    sql += ", RET_FASE1_XML_GERADO, RET_FASE2_XML_ASSINADO, RET_FASE3_XML_ENVIADO, RET_FASE4_RETORNO_NFSE, "
           "RET_PROTOCOLO_ASSINCRONO, RET_NFSE_DATA_CANCELAMENTO, "
           "case when char_length(RET_NFSE_XML) > 0 then 1 else 0 end as TEM_XML from NFSE_RPS  where  "
           "( PRE_CPFCNPJPRESTADOR = :CNPJ_CPF and  RPS_DATAEMISSAO >= :INICIO and  RPS_DATAEMISSAO < :PROXIMO ) ";
    const std::string condicao = CondicaoFiltro(emitidos, pendentes, cancelados);
    if (!condicao.empty()) {
        // The condition is wrapped because it may hold an "or", which without parentheses would
        // bind looser than the provider and month tests.
        sql += " and (" + condicao + ")";
    }
    return sql + " order by ID ";
}

// The month of dataRef as two yyyy-MM-dd texts: its first day and the first day of the month
// after; addMonths carries December over into January of the next year.
LimitesMes MesDe(const QDate& dataRef)
{
    const QDate inicio(dataRef.year(), dataRef.month(), 1);
    return {inicio.toString(u"yyyy-MM-dd"_s).toStdString(),
            inicio.addMonths(1).toString(u"yyyy-MM-dd"_s).toStdString()};
}

QString RotuloMes(const QDate& dataRef)
{
    static const std::array<const char*, 12> meses {"Janeiro",  "Fevereiro", "Março",    "Abril",
                                                    "Maio",     "Junho",     "Julho",    "Agosto",
                                                    "Setembro", "Outubro",   "Novembro", "Dezembro"};
    return Nome(meses.at(dataRef.month() - 1)) + u" de "_s + QString::number(dataRef.year()).rightJustified(4, u'0');
}

} // namespace app

namespace {

// Gives the status of a dataset row by index without moving the current record, so the delegate
// can paint any visible row. The braces fill RpsRetorno in the order CalcStatus reads it: phases 1
// to 4, note number, protocol.
app::RpsStatus RowStatus(const TCmDataSet& rps, int row)
{
    const auto texto = [&](const char* field) { return rps.ValueAt(row, rps.FieldByName(field).Index()).AsString(); };
    return app::CalcStatus({texto("RET_FASE1_XML_GERADO"), texto("RET_FASE2_XML_ASSINADO"),
                            texto("RET_FASE3_XML_ENVIADO"), texto("RET_FASE4_RETORNO_NFSE"), texto("RET_NFSE_NUMERO"),
                            texto("RET_PROTOCOLO_ASSINCRONO")});
}

// Any cancellation date, whatever its value, marks the row cancelled.
bool RowCancelled(const TCmDataSet& rps, int row)
{
    return !rps.ValueAt(row, rps.FieldByName("RET_NFSE_DATA_CANCELAMENTO").Index()).IsNull();
}

// The status icon of column 0: cancelled rows show the cancel picture whatever their status.
class StatusDelegate : public QStyledItemDelegate
{
public:
    StatusDelegate(TfrmGerenciadorRPS& window, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_window(window)
    { }

    // Draws the cell's background itself because the ID under the icon must not show: the
    // selection fill, or the style's item background with the text removed.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        if (selected) {
            painter->fillRect(option.rect, option.palette.highlight());
        } else {
            QStyleOptionViewItem background(option);
            background.text.clear();
            QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter);
        }
        const TCmDataSet& rps = m_window.NFSE_RPS();
        // Warning is the picture of every row neither cancelled nor issued, pending and sent
        // alike; the cancel picture wins over the issued one.
        QStyle::StandardPixmap image = QStyle::SP_MessageBoxWarning;
        if (RowCancelled(rps, index.row())) {
            image = QStyle::SP_DialogCancelButton;
        } else if (RowStatus(rps, index.row()) == app::RpsStatus::Emitido) {
            image = QStyle::SP_DialogApplyButton;
        }
        const QPixmap pixmap = QApplication::style()->standardIcon(image).pixmap(16, 16);
        // A 16-pixel icon, one pixel in from the left, fits the kStatusWidth column.
        painter->drawPixmap(option.rect.left() + 1, option.rect.top(), pixmap);
    }

private:
    TfrmGerenciadorRPS& m_window;
};

// What the user found on the city's portal: the note's number and code, or that there is none.
class EnvioSemRespostaDialog : public QDialog
{
public:
    // Both boxes take at most kNumeroTamanho characters, and the note-exists choice starts
    // checked, so the boxes start enabled.
    EnvioSemRespostaDialog(const QString& rps, QWidget* parent)
        : QDialog(parent)
    {
        setObjectName(u"EnvioSemResposta"_s);
        setWindowTitle(u"Envio sem resposta"_s);
        auto* layout = new QVBoxLayout(this);
        auto* texto = new QLabel(
            u"O envio do RPS Nº %1 ficou sem resposta da prefeitura, e o programa não tem como saber se a NFS-e foi "
            "emitida. Procure a nota deste RPS no portal da prefeitura e informe o que encontrou."_s.arg(rps),
            this);
        texto->setWordWrap(true);
        layout->addWidget(texto);
        m_existe = new QRadioButton(u"A NFS-e existe no portal:"_s, this);
        m_existe->setObjectName(u"rbExiste"_s);
        m_existe->setChecked(true);
        layout->addWidget(m_existe);
        auto* campos = new QFormLayout;
        m_numero = new QLineEdit(this);
        m_numero->setObjectName(u"edtNumeroNFSe"_s);
        m_numero->setMaxLength(static_cast<int>(app::kNumeroTamanho));
        m_codigo = new QLineEdit(this);
        m_codigo->setObjectName(u"edtCodigoVerificacao"_s);
        m_codigo->setMaxLength(static_cast<int>(app::kNumeroTamanho));
        campos->addRow(u"Número da NFS-e"_s, m_numero);
        campos->addRow(u"Código de verificação"_s, m_codigo);
        layout->addLayout(campos);
        auto* naoExiste = new QRadioButton(u"A prefeitura não tem NFS-e deste RPS"_s, this);
        naoExiste->setObjectName(u"rbNaoExiste"_s);
        layout->addWidget(naoExiste);
        // Turning to the no-note choice disables the boxes without clearing them; Desfecho still
        // returns their text, and ResolverEnvioSemRespostaCom uses it only when the note exists.
        connect(m_existe, &QRadioButton::toggled, this, [this](bool existe) {
            m_numero->setEnabled(existe);
            m_codigo->setEnabled(existe);
        });
        auto* botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(botoes, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(botoes);
    }

    // The texts as typed; trimming and the length checks happen in ResolverEnvioSemRespostaCom.
    app::DesfechoEnvio Desfecho() const
    {
        return {m_existe->isChecked(), m_numero->text().toStdString(), m_codigo->text().toStdString()};
    }

private:
    QRadioButton* m_existe = nullptr;
    QLineEdit* m_numero = nullptr;
    QLineEdit* m_codigo = nullptr;
};

} // namespace

// The first select shows only pending rows, matching the Pendentes box that BuildUi checks;
// nothing is opened until Carregar runs when the window is shown.
TfrmGerenciadorRPS::TfrmGerenciadorRPS(TClsDBDataModule& module, QWidget* owner)
    : TClsCustomDialog(owner)
    , m_module(module)
    , m_CmTransaction("CmTransaction")
    , m_CLIENTE_LKP("CLIENTE_LKP")
    , m_NFSE_RPS("NFSE_RPS")
    , m_dsNFSE_RPS(&m_NFSE_RPS)
{
    setObjectName(QString::fromUtf8(app::kFormName));
    setWindowTitle(u"Gerenciador RPS"_s);
    // Reads only: the list is fetched whole and the transaction ends at once, so the window
    // never holds a row the library must update without waiting.
    std::vector<std::string> params = framework::DefaultTransactionParams();
    params.emplace_back("read");
    m_CmTransaction.SetParams(std::move(params));
    m_CmTransaction.SetDefaultDatabase(&m_module.dbMain());
    for (TCmDataSet* dataSet : {&m_CLIENTE_LKP, &m_NFSE_RPS}) {
        dataSet->SetDatabase(&m_module.dbMain());
        dataSet->SetTransaction(&m_CmTransaction);
        dataSet->SetSQLGlobals(&m_module.CmSQLGlobals());
    }
    m_CLIENTE_LKP.SetSelectSQL("select ID, CODIGO, CNPJ_CPF, NOME from CLIENTE order by CODIGO");
    m_NFSE_RPS.SetTableName("NFSE_RPS");
    m_NFSE_RPS.SetSelectSQL(app::SelectRps(false, true, false));
    m_dsNFSE_RPS.SetAutoEdit(false);
    BuildUi();
}

TfrmGerenciadorRPS::~TfrmGerenciadorRPS()
{
    // The grid is a child widget, deleted by the base class after the dataset and data source
    // members are gone, so it lets go of the data source here first.
    m_CmDBGrid1->SetDataSource(nullptr);
}

void TfrmGerenciadorRPS::BuildUi()
{
    // The dialog's OK is hidden; its Cancel is relabelled Fechar and closes the window.
    bbtOk()->hide();
    bbtCancel()->setText(u"&Fechar"_s);
    bbtCancel()->setObjectName(u"btnFechar"_s);
    connect(bbtCancel(), &QPushButton::clicked, this, &QWidget::close);

    auto* layout = new QVBoxLayout(ClientArea());
    auto* filtros = new QGridLayout;
    auto* lblCliente = new QLabel(u"Escolha o Prestador"_s, ClientArea());
    m_edtCliente = new QComboBox(ClientArea());
    m_edtCliente->setObjectName(u"edtCliente"_s);
    m_edtCliente->setMinimumWidth(140);
    m_pnlCliente = new QLabel(ClientArea());
    m_pnlCliente->setObjectName(u"pnlCliente"_s);
    m_pnlCliente->setFrameShape(QFrame::Panel);
    m_pnlCliente->setFrameShadow(QFrame::Sunken);
    filtros->addWidget(lblCliente, 0, 0);
    filtros->addWidget(m_edtCliente, 1, 0);
    filtros->addWidget(m_pnlCliente, 1, 1, 1, 4);

    auto* lblDataRef = new QLabel(u"Data de referência"_s, ClientArea());
    m_edtDataRef = new QDateEdit(ClientArea());
    m_edtDataRef->setObjectName(u"edtDataRef"_s);
    m_edtDataRef->setCalendarPopup(true);
    m_edtDataRef->setDisplayFormat(u"dd/MM/yyyy"_s);
    // Only the calendar changes the date: a half-typed date would reload the list on every key.
    m_edtDataRef->installEventFilter(this);
    m_lblMes = new QLabel(ClientArea());
    m_lblMes->setObjectName(u"lblMes"_s);
    m_chkEmitidos = new QCheckBox(u"Emitidos"_s, ClientArea());
    m_chkEmitidos->setObjectName(u"chkEmitidos"_s);
    m_chkPendentes = new QCheckBox(u"Pendentes"_s, ClientArea());
    m_chkPendentes->setObjectName(u"chkPendentes"_s);
    m_chkPendentes->setChecked(true);
    m_chkCancelados = new QCheckBox(u"Cancelados"_s, ClientArea());
    m_chkCancelados->setObjectName(u"chkCancelados"_s);
    filtros->addWidget(lblDataRef, 2, 0);
    filtros->addWidget(m_edtDataRef, 3, 0);
    filtros->addWidget(m_lblMes, 3, 1);
    filtros->addWidget(m_chkEmitidos, 3, 2);
    filtros->addWidget(m_chkPendentes, 3, 3);
    filtros->addWidget(m_chkCancelados, 3, 4);
    filtros->setColumnStretch(1, 1);
    layout->addLayout(filtros);

    m_CmDBGrid1 = new TCmDBGrid(ClientArea());
    m_CmDBGrid1->setObjectName(u"CmDBGrid1"_s);
    m_CmDBGrid1->setAlternatingRowColors(false);
    m_CmDBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_CmDBGrid1, 1);

    m_popup = new QMenu(this);
    m_popup->setObjectName(u"PopupMenu1"_s);
    // Each item is an action named as given and tied to a member function of this window.
    auto addItem = [this](const QString& name, const QString& caption, void (TfrmGerenciadorRPS::*slot)()) {
        QAction* action = m_popup->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, slot);
    };
    addItem(u"EnviarLoteparaprefeiturawebservice1"_s, u"Enviar Lote para prefeitura (webservice)..."_s,
            &TfrmGerenciadorRPS::EnviarLote);
    addItem(u"VisualizarNFSe1"_s, u"Visualizar NFS-e..."_s, &TfrmGerenciadorRPS::VisualizarNFSe);
    m_popup->addSeparator()->setObjectName(u"N1"_s);
    addItem(u"CancelarNFSe1"_s, u"Cancelar NFS-e..."_s, &TfrmGerenciadorRPS::CancelarNFSe);
    addItem(u"SubstituirNFSe1"_s, u"Substituir NFS-e..."_s, &TfrmGerenciadorRPS::SubstituirNFSe);
    m_popup->addSeparator()->setObjectName(u"N2"_s);
    addItem(u"Histriodoregistro1"_s, u"Histório do registro..."_s, &TfrmGerenciadorRPS::HistoricoRegistro);
    addItem(u"DeclaracaoIbsCbs1"_s, u"Declaração IBS/CBS..."_s, &TfrmGerenciadorRPS::DeclaracaoIbsCbs);
    addItem(u"EnvioSemResposta1"_s, u"Resolver envio sem resposta..."_s, &TfrmGerenciadorRPS::ResolverEnvioSemResposta);
    m_popup->addSeparator()->setObjectName(u"N3"_s);
    addItem(u"ReenviarEmail1"_s, u"Reenviar e-mail ao tomador..."_s, &TfrmGerenciadorRPS::ReenviarEmail);
    addItem(u"ExportarPeriodo1"_s, u"Exportar notas do mês para o contador..."_s, &TfrmGerenciadorRPS::ExportarPeriodo);
    // For a scroll area the requested position is in the viewport's coordinates, hence the mapping
    // through the viewport.
    connect(m_CmDBGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_popup->popup(m_CmDBGrid1->viewport()->mapToGlobal(pos)); });

    // clicked, unlike toggled, is not emitted when code sets a box, so only the user's click
    // reloads the list.
    for (QCheckBox* box : {m_chkEmitidos, m_chkPendentes, m_chkCancelados}) {
        connect(box, &QCheckBox::clicked, this, &TfrmGerenciadorRPS::AplicarFiltro);
    }
    connect(m_edtDataRef, &QDateEdit::dateChanged, this, &TfrmGerenciadorRPS::DataRefAlterada);
    // Clearing and filling the combo in CarregarClientes also emits this signal; m_carregando
    // keeps AplicarFiltro from reloading then.
    connect(m_edtCliente, &QComboBox::currentIndexChanged, this, &TfrmGerenciadorRPS::ClienteAlterado);
    resize(1000, 560);
}

bool TfrmGerenciadorRPS::eventFilter(QObject* watched, QEvent* event)
{
    // Every key press on the date edit is swallowed except Tab and Backtab, which still move the
    // focus; the calendar popup and the mouse still work.
    if (watched == m_edtDataRef && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        return key != Qt::Key_Tab && key != Qt::Key_Backtab;
    }
    return TClsCustomDialog::eventFilter(watched, event);
}

void TfrmGerenciadorRPS::showEvent(QShowEvent* event)
{
    TClsCustomDialog::showEvent(event);
    // Shown again from the menu, the window starts from the user's settings and fresh rows.
    if (!event->spontaneous()) {
        Carregar();
    }
}

// Refills the provider combo. The text is the client's CODIGO and the item data its ID as
// qlonglong, the type that findData in Carregar and currentData in AplicarFiltro must use to
// match.
void TfrmGerenciadorRPS::CarregarClientes()
{
    m_CLIENTE_LKP.Close();
    m_CLIENTE_LKP.Open();
    m_edtCliente->clear();
    for (m_CLIENTE_LKP.First(); !m_CLIENTE_LKP.Eof(); m_CLIENTE_LKP.Next()) {
        m_edtCliente->addItem(QString::fromStdString(m_CLIENTE_LKP.FieldByName("CODIGO").AsString()),
                              static_cast<qlonglong>(m_CLIENTE_LKP.FieldByName("ID").AsInteger()));
    }
}

// Restores the user's date and provider with m_carregando set, so the signals of setDate and
// setCurrentIndex do not reload; the single reload comes from DataRefAlterada at the end.
void TfrmGerenciadorRPS::Carregar()
{
    m_carregando = true;
    CarregarClientes();
    const std::string usuario = std::to_string(m_module.CmSQLGlobals().UsuarioID());
    const std::string modulo = std::to_string(m_module.CmSQLGlobals().ModuloID());
    const QDate gravada = QDate::fromString(
        QString::fromStdString(m_module.GetUserParam("EMI_NFSE_DATAREF", usuario, modulo)), u"dd/MM/yyyy"_s);
    const platform::DateTime hoje = platform::Clock::Today();
    // A saved date that is missing or not in dd/MM/yyyy form gives way to today.
    m_edtDataRef->setDate(gravada.isValid() ? gravada : QDate(hoje.Year, hoje.Month, hoje.Day));
    // The setting keeps the provider's code; the code is the id left-padded, so the number finds it.
    const auto id = app::ParseInteger(m_module.GetUserParam("EMI_APELIDO", usuario, modulo));
    const int index = id ? m_edtCliente->findData(static_cast<qlonglong>(*id)) : -1;
    // A saved provider not in the list falls back to the first one, and an empty list to no
    // selection.
    m_edtCliente->setCurrentIndex(index >= 0 ? index : (m_edtCliente->count() > 0 ? 0 : -1));
    m_carregando = false;
    m_carregado = true;
    DataRefAlterada();
}

// Also sets the module's DataAtual to the chosen day before the list is read again.
void TfrmGerenciadorRPS::DataRefAlterada()
{
    const QDate data = m_edtDataRef->date();
    m_lblMes->setText(app::RotuloMes(data));
    TDataAtual& atual = m_module.CmSQLGlobals().DataAtual();
    atual.SetData(platform::DateTime {data.year(), data.month(), data.day()});
    AplicarFiltro();
}

void TfrmGerenciadorRPS::ClienteAlterado()
{
    AplicarFiltro();
}

// Reloads the list for the chosen provider, month and status boxes; it does nothing while Carregar
// runs or before it first ran.
void TfrmGerenciadorRPS::AplicarFiltro()
{
    if (m_carregando || !m_carregado) {
        return;
    }
    // With no provider found, the document stays empty and the query matches only rows whose
    // provider document is the empty text.
    std::string cnpj;
    m_pnlCliente->clear();
    if (m_edtCliente->currentIndex() >= 0 && m_CLIENTE_LKP.Active() &&
        m_CLIENTE_LKP.Locate("ID", {framework::SqlValue::Integer(m_edtCliente->currentData().toLongLong())})) {
        cnpj = m_CLIENTE_LKP.FieldByName("CNPJ_CPF").AsString();
        m_pnlCliente->setText(QString::fromStdString(m_CLIENTE_LKP.FieldByName("NOME").AsString()));
    }
    const app::LimitesMes mes = app::MesDe(m_edtDataRef->date());
    // The select text changes with the boxes, so it is set again on a closed dataset before the
    // parameters are filled.
    m_NFSE_RPS.Close();
    m_NFSE_RPS.SetSelectSQL(
        app::SelectRps(m_chkEmitidos->isChecked(), m_chkPendentes->isChecked(), m_chkCancelados->isChecked()));
    m_NFSE_RPS.ParamByName("CNPJ_CPF").Value = framework::SqlValue::Text(cnpj);
    m_NFSE_RPS.ParamByName("INICIO").Value = framework::SqlValue::Text(mes.Inicio);
    m_NFSE_RPS.ParamByName("PROXIMO").Value = framework::SqlValue::Text(mes.Proximo);
    m_NFSE_RPS.Open();
    // Ends the read transaction that Open began as soon as the rows are in.
    if (m_CmTransaction.InTransaction()) {
        m_CmTransaction.Commit();
    }
    // The grid is set up once, on the first load: every field is hidden, then ID is shown as
    // column 0 with a blank title and the kColunas fields as columns 1 onward.
    if (m_CmDBGrid1->DataSource() == nullptr) {
        for (int i = 0; i < m_NFSE_RPS.FieldCount(); ++i) {
            m_NFSE_RPS.Fields(i).SetVisible(false);
        }
        for (const auto& coluna : app::kColunas) {
            TField& field = m_NFSE_RPS.FieldByName(coluna.Field);
            field.SetVisible(true);
            field.SetDisplayLabel(coluna.Title);
        }
        m_NFSE_RPS.FieldByName("RPS_VALORSERVICOS").SetDisplayFormat("#,##0.00");
        m_NFSE_RPS.FieldByName("ID").SetVisible(true);
        m_NFSE_RPS.FieldByName("ID").SetDisplayLabel(" ");
        m_CmDBGrid1->SetDataSource(&m_dsNFSE_RPS);
        // Column 0 is ID because the select lists it first; the delegate paints the status there.
        m_CmDBGrid1->setItemDelegateForColumn(0, new StatusDelegate(*this, m_CmDBGrid1));
        m_CmDBGrid1->setColumnWidth(0, app::kStatusWidth);
        for (size_t i = 0; i < app::kColunas.size(); ++i) {
            if (app::kColunas.at(i).Width > 0) {
                m_CmDBGrid1->setColumnWidth(static_cast<int>(i) + 1, app::kColunas.at(i).Width);
            }
        }
    }
}

// 0 stands for no row, whether no list is open or it is empty; every action tests it before
// touching the row.
int TfrmGerenciadorRPS::IdAtual() const
{
    if (!m_NFSE_RPS.Active() || m_NFSE_RPS.IsEmpty()) {
        return 0;
    }
    return static_cast<int>(m_NFSE_RPS.FieldByName("ID").AsInteger());
}

std::string TfrmGerenciadorRPS::Texto(const char* field) const
{
    return m_NFSE_RPS.FieldByName(field).AsString();
}

// Judged by the stored XML, not by the phases, so a row marked issued without a stored XML does
// not count.
bool TfrmGerenciadorRPS::TemNFSe() const
{
    return IdAtual() > 0 && m_NFSE_RPS.FieldByName("TEM_XML").AsInteger() == 1;
}

// RecNo counts from 1 while RowStatus takes a 0-based row.
app::RpsStatus TfrmGerenciadorRPS::StatusAtual() const
{
    if (IdAtual() == 0) {
        return app::RpsStatus::Pendente;
    }
    return RowStatus(m_NFSE_RPS, m_NFSE_RPS.RecNo() - 1);
}

bool TfrmGerenciadorRPS::CanceladoAtual() const
{
    return IdAtual() > 0 && RowCancelled(m_NFSE_RPS, m_NFSE_RPS.RecNo() - 1);
}

// Runs one operation of the transmission library on a fresh TdmLoteRPS whose windows are owned by
// this one, shows any error raised, then reads the list again. The id is taken first because the
// reload moves the current record; LocateID brings the user back to the same row.
template <class Action>
void TfrmGerenciadorRPS::Executar(Action&& action)
{
    const int id = IdAtual();
    try {
        TdmLoteRPS lote(m_module);
        lote.SetJanelaChamador(static_cast<transmission::WindowHandle>(window()->winId()));
        action(lote);
    } catch (const std::exception& error) {
        framework::MessageBox::Error(this, QString::fromStdString(error.what()), u"Atenção!"_s);
    }
    // Whatever the library did, the row may have changed (a protocol kept, a note stored).
    AplicarFiltro();
    if (id > 0) {
        m_NFSE_RPS.LocateID(id);
    }
}

// A pending row goes out as a new send; a sent one resumes its stored protocol. The protocol, lot
// and last log entry are taken before the call, so OferecerReenvio reads only the log entries this
// send wrote and names the lot the user saw.
void TfrmGerenciadorRPS::EnviarLote()
{
    const int id = IdAtual();
    if (id == 0) {
        framework::MessageBox::Error(this, u"Não existe Lote de RPS para ser enviado por web service."_s,
                                     u"Atenção!"_s);
        return;
    }
    // A cancelled note keeps its issued status: it must never be sent again.
    const app::RpsStatus status = StatusAtual();
    if (id < 1 || status == app::RpsStatus::Emitido || CanceladoAtual()) {
        framework::MessageBox::Information(this, u"Lote de RPS já foi transformado em NFSe."_s, u"Atenção!"_s);
        return;
    }
    const std::string protocolo = Texto("RET_PROTOCOLO_ASSINCRONO");
    const std::string lote = Texto("LOT_NUMEROLOTE");
    const int ultimoLog = UltimoLog(id);
    Executar([&](TdmLoteRPS& lote) { (void)lote.EnviarLote(id, status == app::RpsStatus::Pendente); });
    // Only a resumed protocol can come back with the city's refusal of a lot already sent.
    if (status == app::RpsStatus::Enviado) {
        OferecerReenvio(id, protocolo, lote, ultimoLog);
    }
}

// The highest log entry id for this row from this window, 0 when there is none; entries written
// later have higher ids.
int TfrmGerenciadorRPS::UltimoLog(int id)
{
    TCmTransaction transaction("trLog");
    transaction.SetDefaultDatabase(&m_module.dbMain());
    TCmIBSQL sql(&m_module.dbMain(), &transaction);
    sql.SetSQL("select max(ID) as ULTIMO from USUARIO_LOG where FORMNAME = :FORMNAME and TABLEID = :TABLEID");
    sql.SetParam("FORMNAME", framework::SqlValue::Text(app::kFormName));
    sql.SetParam("TABLEID", framework::SqlValue::Integer(id));
    sql.ExecQuery();
    const int ultimo = sql.Eof() || sql.FieldByName("ULTIMO").IsNull()
        ? 0
        : static_cast<int>(app::ParseInteger(sql.FieldByName("ULTIMO").AsString()).value_or(0));
    sql.Close();
    transaction.Commit();
    return ultimo;
}

// Reads the row's log entries after `desde` in id order and keeps the text after kFalhaRetorno
// from the last one holding it; empty when none does. For example, an entry ending in "Falha
// Retorno: motivo" gives " motivo", leading blank included.
std::string TfrmGerenciadorRPS::RecusaDoLote(int id, int desde)
{
    TCmTransaction transaction("trLog");
    transaction.SetDefaultDatabase(&m_module.dbMain());
    TCmIBSQL sql(&m_module.dbMain(), &transaction);
    sql.SetSQL("select LOG from USUARIO_LOG where FORMNAME = :FORMNAME and TABLEID = :TABLEID and ID > :DESDE "
               "order by ID");
    sql.SetParam("FORMNAME", framework::SqlValue::Text(app::kFormName));
    sql.SetParam("TABLEID", framework::SqlValue::Integer(id));
    sql.SetParam("DESDE", framework::SqlValue::Integer(desde));
    std::string motivo;
    for (sql.ExecQuery(); !sql.Eof(); sql.Next()) {
        const std::string log = sql.FieldByName("LOG").AsString();
        if (const size_t at = log.find(app::kFalhaRetorno); at != std::string::npos) {
            motivo = log.substr(at + std::string_view(app::kFalhaRetorno).size());
        }
    }
    sql.Close();
    transaction.Commit();
    return motivo;
}

void TfrmGerenciadorRPS::OferecerReenvio(int id, const std::string& protocolo, const std::string& lote, int ultimoLog)
{
    // Only the city's own refusal of the lot counts: a lot still in processing, or a consult
    // that never reached the city, may yet give notes, and sending again would issue them twice.
    const std::string motivo = RecusaDoLote(id, ultimoLog);
    // Without a protocol there is no refused lot to name, and without a refusal nothing is
    // offered.
    if (motivo.empty() || protocolo.empty()) {
        return;
    }
    const QString texto = u"A prefeitura recusou o lote do protocolo %1:\n%2\n\nReenviar como novo lote? O protocolo "
                          "antigo fica registrado no histórico do registro."_s.arg(QString::fromStdString(protocolo),
                                                                                   QString::fromStdString(motivo));
    if (!framework::MessageBox::StopQuestion(this, texto, u"Reenviar como novo"_s)) {
        return;
    }
    ReenviarComoNovo(id, protocolo, lote);
}

// The provider's next lot number: the city has already seen the refused one, and a lot number
// is never accepted twice.
long long TfrmGerenciadorRPS::ProximoLote(TCmTransaction& transaction, int id)
{
    // For example, lots "7", "12" and one typed as text give 13.
    return MaiorNumero(transaction, id, "LOT_NUMEROLOTE") + 1;
}

// Frees the row for a new send, only while `condicao` still holds: it clears the protocol and the
// four phases and sets the new lot number. True when exactly one row changed. PROTOCOLO is bound
// only when given, so a condition naming it needs a protocol. The caller's transaction is neither
// committed nor rolled back here.
bool TfrmGerenciadorRPS::LiberarComoNovoLote(TCmTransaction& transaction, int id, const std::string& lote,
                                             const std::string& condicao, const std::string& protocolo)
{
    TCmIBSQL sql(&m_module.dbMain(), &transaction);
    sql.SetSQL("update NFSE_RPS set RET_PROTOCOLO_ASSINCRONO = null, RET_FASE1_XML_GERADO = null, "
               "RET_FASE2_XML_ASSINADO = null, RET_FASE3_XML_ENVIADO = null, RET_FASE4_RETORNO_NFSE = null, "
               "LOT_NUMEROLOTE = :LOTE where ID = :ID and " +
               condicao);
    sql.SetParam("LOTE", framework::SqlValue::Text(lote));
    sql.SetParam("ID", framework::SqlValue::Integer(id));
    if (!protocolo.empty()) {
        sql.SetParam("PROTOCOLO", framework::SqlValue::Text(protocolo));
    }
    sql.ExecQuery();
    const bool liberado = sql.RowsAffected() == 1;
    sql.Close();
    return liberado;
}

// The highest value of `coluna` among all rows of the same provider as row id, itself included; 0
// when none is numeric. `coluna` goes into the SQL text as given, so callers pass a column name of
// NFSE_RPS.
long long TfrmGerenciadorRPS::MaiorNumero(TCmTransaction& transaction, int id, const char* coluna)
{
    TCmIBSQL sql(&m_module.dbMain(), &transaction);
    sql.SetSQL(std::string("select ") + coluna +
               " as NUMERO from NFSE_RPS where PRE_CPFCNPJPRESTADOR = "
               "(select PRE_CPFCNPJPRESTADOR from NFSE_RPS where ID = :ID)");
    sql.SetParam("ID", framework::SqlValue::Integer(id));
    long long maior = 0;
    // Numbers typed by other systems may hold anything: only the numeric ones take part.
    for (sql.ExecQuery(); !sql.Eof(); sql.Next()) {
        maior = std::max(maior, app::ParseInteger(sql.FieldByName("NUMERO").AsString()).value_or(0));
    }
    sql.Close();
    return maior;
}

// The new lot number, the release of the row and the log entry share one transaction, so a failure
// leaves the refused state as it was. The send runs after the commit, as a new send because the
// protocol was cleared.
void TfrmGerenciadorRPS::ReenviarComoNovo(int id, const std::string& protocolo, const std::string& loteRecusado)
{
    {
        TCmTransaction transaction("trReenvio");
        transaction.SetDefaultDatabase(&m_module.dbMain());
        transaction.SetParams(framework::DefaultTransactionParams());
        const std::string lote = std::to_string(ProximoLote(transaction, id));
        // Only the protocol the user saw refused is let go: another run may have replaced it.
        if (!LiberarComoNovoLote(transaction, id, lote,
                                 "RET_PROTOCOLO_ASSINCRONO = :PROTOCOLO and RET_NFSE_NUMERO is null", protocolo)) {
            transaction.Rollback();
            framework::MessageBox::Information(this, u"O RPS mudou desde a consulta; nada foi reenviado."_s,
                                               u"Atenção!"_s);
            AplicarFiltro();
            return;
        }
        m_module.WriteUserLog(&transaction, "Gerenciamento RPS", id,
                              "Lote Nº" + loteRecusado + " do protocolo " + protocolo +
                                  " recusado pela prefeitura; reenviado como novo lote Nº" + lote + ".",
                              app::kFormName);
        transaction.Commit();
    }
    Executar([&](TdmLoteRPS& lote) { (void)lote.EnviarLote(id, true); });
}

// Tests the on-screen row for the state kSemResposta describes: phase 3 sent, no protocol, no note
// number and not cancelled. Here a protocol of blanks counts as none, so such a row passes this
// test while the guarded update, which needs a null protocol, reports that the RPS changed.
bool TfrmGerenciadorRPS::SemRespostaAtual() const
{
    return IdAtual() > 0 && Texto("RET_FASE3_XML_ENVIADO") == "1" &&
        platform::Trim(Texto("RET_PROTOCOLO_ASSINCRONO")).empty() &&
        m_NFSE_RPS.FieldByName("RET_NFSE_NUMERO").IsNull() && !CanceladoAtual();
}

// Only asks the user; ResolverEnvioSemRespostaCom checks the row again and does the work.
void TfrmGerenciadorRPS::ResolverEnvioSemResposta()
{
    if (IdAtual() == 0) {
        return;
    }
    if (!SemRespostaAtual()) {
        framework::MessageBox::Information(
            this,
            u"Este RPS não tem envio sem resposta: a ação vale só para o RPS enviado à prefeitura que ficou sem "
            "protocolo e sem NFS-e."_s,
            u"Atenção!"_s);
        return;
    }
    EnvioSemRespostaDialog dialog(QString::fromStdString(Texto("RPS_NUMERORPS")), this);
    if (dialog.exec() == QDialog::Accepted) {
        (void)ResolverEnvioSemRespostaCom(dialog.Desfecho());
    }
}

// The RPS number of another row of the same provider that keeps note `numero`, empty when there is
// none; with several, the first the query returns. The row's id is bound twice, once to leave the
// row out and once to find its provider.
std::string TfrmGerenciadorRPS::RpsDaNota(TCmTransaction& transaction, int id, const std::string& numero)
{
    TCmIBSQL sql(&m_module.dbMain(), &transaction);
    sql.SetSQL("select RPS_NUMERORPS from NFSE_RPS where RET_NFSE_NUMERO = :NUMERO and ID <> :ID and "
               "PRE_CPFCNPJPRESTADOR = (select PRE_CPFCNPJPRESTADOR from NFSE_RPS where ID = :PROPRIO)");
    sql.SetParam("NUMERO", framework::SqlValue::Text(numero));
    sql.SetParam("ID", framework::SqlValue::Integer(id));
    sql.SetParam("PROPRIO", framework::SqlValue::Integer(id));
    sql.ExecQuery();
    const std::string rps = sql.Eof() ? std::string() : sql.FieldByName("RPS_NUMERORPS").AsString();
    sql.Close();
    return rps;
}

// Records what the user found on the city's portal for a send left without an answer. A first
// transaction looks for the number on another RPS, takes the next lot number and commits at once.
// After the user confirms, a second one checks the number again, updates the row only while
// kSemResposta still holds and logs the outcome. A registered note then has its PDF fetched.
// Returns true when the row changed.
bool TfrmGerenciadorRPS::ResolverEnvioSemRespostaCom(const app::DesfechoEnvio& desfecho)
{
    const int id = IdAtual();
    if (!SemRespostaAtual()) {
        framework::MessageBox::Information(this, u"Este RPS não tem envio sem resposta; nada foi alterado."_s,
                                           u"Atenção!"_s);
        return false;
    }
    const std::string rps = Texto("RPS_NUMERORPS");
    const std::string numero(platform::Trim(desfecho.NumeroNFSe));
    const std::string codigo(platform::Trim(desfecho.CodigoVerificacao));
    const auto recusar = [this](const QString& motivo) {
        framework::MessageBox::Error(this, motivo, u"Atenção!"_s);
        return false;
    };
    // The limits are checked again here because the values need not come from the dialog.
    if (desfecho.Existe) {
        if (numero.empty()) {
            return recusar(u"Informe o número da NFS-e como o portal da prefeitura o mostra."_s);
        }
        if (numero.size() > app::kNumeroTamanho || codigo.size() > app::kNumeroTamanho ||
            !platform::IsPlainName(numero)) {
            return recusar(u"O número da NFS-e e o código de verificação têm até %1 caracteres, sem barras: confira "
                           "o que foi digitado."_s.arg(app::kNumeroTamanho));
        }
    }
    // A number another RPS keeps is a typing slip or another RPS's note: either way, not this one.
    const auto repetida = [&](TCmTransaction& transaction) {
        const std::string outro = RpsDaNota(transaction, id, numero);
        return outro.empty() ? QString()
                             : u"A NFS-e Nº %1 já está registrada no RPS Nº %2 deste prestador: confira o número no "
                               "portal da prefeitura. Nada foi alterado."_s.arg(QString::fromStdString(numero),
                                                                                QString::fromStdString(outro));
    };
    std::string lote;
    try {
        TCmTransaction transaction("trSemResposta");
        transaction.SetDefaultDatabase(&m_module.dbMain());
        // The lot number is taken in both cases so the question can name it; only the no-note path
        // stores it.
        const QString erro = desfecho.Existe ? repetida(transaction) : QString();
        lote = std::to_string(ProximoLote(transaction, id));
        // Only reads were made, so the commit comes before the refusal.
        transaction.Commit();
        if (!erro.isEmpty()) {
            return recusar(erro);
        }
    } catch (const std::exception& error) {
        return recusar(QString::fromStdString(error.what()));
    }

    const QString texto = desfecho.Existe
        ? u"Registrar o RPS Nº %1 como emitido na NFS-e Nº %2 (código de verificação %3)?\n\nConfira no portal da "
          "prefeitura que esta nota é a deste RPS. O RPS não será enviado de novo, e o PDF da nota será obtido como "
          "o de qualquer NFS-e emitida. O registro fica no histórico do RPS, com o usuário e a hora."_s.arg(
              QString::fromStdString(rps), QString::fromStdString(numero),
              codigo.empty() ? u"não informado"_s : QString::fromStdString(codigo))
        : u"Declarar que a prefeitura não tem NFS-e do RPS Nº %1?\n\nA marca de enviado será retirada e o RPS "
          "voltará a pendente, para ser enviado de novo no lote Nº %2. Se a nota existir no portal, o novo envio "
          "emitirá uma segunda NFS-e. A declaração fica no histórico do RPS, com o usuário e a hora."_s.arg(
              QString::fromStdString(rps), QString::fromStdString(lote));
    if (!framework::MessageBox::StopQuestion(this, texto, u"Envio sem resposta"_s)) {
        return false;
    }

    try {
        TCmTransaction transaction("trSemResposta");
        transaction.SetDefaultDatabase(&m_module.dbMain());
        transaction.SetParams(framework::DefaultTransactionParams());
        if (desfecho.Existe) {
            // Checked again because another row may have taken the number while the question was
            // open.
            if (const QString erro = repetida(transaction); !erro.isEmpty()) {
                transaction.Rollback();
                return recusar(erro);
            }
        }
        // Only a row still in that state changes: a run may have settled it meanwhile.
        bool alterado = false;
        if (desfecho.Existe) {
            TCmIBSQL sql(&m_module.dbMain(), &transaction);
            // Phase 3 is already '1' by kSemResposta, so phases 1, 2 and 4 complete the issued
            // status CalcStatus wants; the emission date is today and an empty code is stored as
            // null.
            sql.SetSQL(std::string("update NFSE_RPS set RET_FASE1_XML_GERADO = '1', RET_FASE2_XML_ASSINADO = '1', "
                                   "RET_FASE4_RETORNO_NFSE = '1', RET_NFSE_NUMERO = :NUMERO, "
                                   "RET_NFSE_CODIGO_VERI = :CODIGO, RET_NFSE_DATA_EMISSAO = current_date "
                                   "where ID = :ID and ") +
                       app::kSemResposta);
            sql.SetParam("NUMERO", framework::SqlValue::Text(numero));
            sql.SetParam("CODIGO", codigo.empty() ? framework::SqlValue() : framework::SqlValue::Text(codigo));
            sql.SetParam("ID", framework::SqlValue::Integer(id));
            sql.ExecQuery();
            alterado = sql.RowsAffected() == 1;
            sql.Close();
        } else {
            // The no-note path clears the send marks and sets the new lot, under the same
            // kSemResposta guard and with no protocol to bind.
            alterado = LiberarComoNovoLote(transaction, id, lote, app::kSemResposta, {});
        }
        // The row left that state meanwhile: the list is read again, the row found, and the user
        // told.
        if (!alterado) {
            transaction.Rollback();
            AplicarFiltro();
            m_NFSE_RPS.LocateID(id);
            return recusar(u"O RPS mudou desde a consulta; nada foi alterado."_s);
        }
        m_module.WriteUserLog(
            &transaction, "Gerenciamento RPS", id,
            desfecho.Existe
                ? "Envio sem resposta: NFS-e Nº " + numero + (codigo.empty() ? "" : " (código " + codigo + ")") +
                    " conferida no portal da prefeitura e registrada pelo usuário."
                : "Envio sem resposta: o usuário declarou, pelo portal da prefeitura, que não há NFS-e do RPS Nº " +
                    rps + "; marca de enviado retirada, novo lote Nº" + lote + ".",
            app::kFormName);
        transaction.Commit();
    } catch (const std::exception& error) {
        return recusar(QString::fromStdString(error.what()));
    }
    AplicarFiltro();
    m_NFSE_RPS.LocateID(id);
    // The note stays registered even when its PDF cannot be had; the user is then sent to the
    // portal. The lot comes from the reloaded row, 0 when it is not numeric.
    if (desfecho.Existe) {
        std::string pdf;
        std::string motivo;
        try {
            TdmLoteRPS modulo(m_module);
            modulo.SetJanelaChamador(static_cast<transmission::WindowHandle>(window()->winId()));
            pdf = modulo.ObterPDF(static_cast<int>(app::ParseInteger(Texto("LOT_NUMEROLOTE")).value_or(0)), id, numero,
                                  true);
        } catch (const std::exception& error) {
            motivo = error.what();
        }
        if (pdf.empty()) {
            framework::MessageBox::Warning(
                this,
                u"A NFS-e Nº %1 foi registrada como emitida, mas o PDF não pôde ser obtido%2. Imprima a nota pelo "
                "portal da prefeitura."_s.arg(QString::fromStdString(numero),
                                              motivo.empty() ? QString() : u": "_s + QString::fromStdString(motivo)),
                u"Atenção!"_s);
        }
    }
    return true;
}

// Opens the note's PDF in the desktop's viewer; the list is not read again afterwards.
void TfrmGerenciadorRPS::VisualizarNFSe()
{
    if (!TemNFSe()) {
        return;
    }
    const int id = IdAtual();
    const int lote = static_cast<int>(app::ParseInteger(Texto("LOT_NUMEROLOTE")).value_or(0));
    const std::string numero = Texto("RET_NFSE_NUMERO");
    try {
        TdmLoteRPS modulo(m_module);
        modulo.SetJanelaChamador(static_cast<transmission::WindowHandle>(window()->winId()));
        if (modulo.ObterPDF(lote, id, numero, true).empty()) {
            framework::MessageBox::Warning(this, u"O PDF da NFS-e não pôde ser gerado."_s, u"Atenção!"_s);
        }
    } catch (const std::exception& error) {
        framework::MessageBox::Error(this, QString::fromStdString(error.what()), u"Atenção!"_s);
    }
}

// Asks the library to cancel the note after a confirmation that shows the taker, the value and the
// cancellation code from the CodigoCancelamento item of the PAR_CANCELA parameter.
void TfrmGerenciadorRPS::CancelarNFSe()
{
    if (!TemNFSe()) {
        return;
    }
    const int id = IdAtual();
    const std::string numero = Texto("RET_NFSE_NUMERO");
    if (CanceladoAtual()) {
        framework::MessageBox::Information(this, u"Esta NFS-e já está cancelada."_s, u"Atenção!"_s);
        return;
    }
    const std::string codigo = app::ParametroValor(m_module.GetParam("PAR_CANCELA"), "CodigoCancelamento");
    QString texto = u"Cancelar a NFS-e Nº %1?\n\nTomador: %2\nValor: %3\nCódigo de cancelamento: %4"_s.arg(
        QString::fromStdString(numero), QString::fromStdString(Texto("TOM_RAZAOSOCIALTOMADOR")),
        QString::fromStdString(m_NFSE_RPS.FieldByName("RPS_VALORSERVICOS").DisplayText()),
        codigo.empty() ? u"(não informado)"_s : QString::fromStdString(codigo));
    // Homologation notes are not real, yet the row is marked cancelled all the same.
    const platform::IniFile config(m_module.ProgramFolder() + "nfseConfig.ini");
    if (config.ReadString("NFSE", "Ambiente", "") == "2") {
        texto += u"\n\nAmbiente de homologação: nenhuma nota real será cancelada, mas o RPS será marcado como "
                 "cancelado."_s;
    }
    if (!framework::MessageBox::StopQuestion(this, texto, u"Cancelar NFS-e"_s)) {
        return;
    }
    Executar([&](TdmLoteRPS& lote) { lote.SolicitarCancelamento(id, numero); });
}

// The library first tells how the provider's city replaces notes; when it cannot, its message is
// shown and nothing else happens. Otherwise the dialog opens prefilled from the row, in its
// national form when the mode is kSubstituicaoNacional, and SubstituirCom does the work.
void TfrmGerenciadorRPS::SubstituirNFSe()
{
    if (!TemNFSe()) {
        return;
    }
    if (CanceladoAtual()) {
        framework::MessageBox::Information(this, u"Esta NFS-e está cancelada ou já foi substituída."_s, u"Atenção!"_s);
        return;
    }
    const int id = IdAtual();
    const std::string numero = Texto("RET_NFSE_NUMERO");
    int modo = transmission::kSemSubstituicao;
    std::string mensagem;
    app::DadosSubstituicao inicial;
    try {
        TdmLoteRPS lote(m_module);
        modo = lote.ModoSubstituicao(id, mensagem);
        inicial = DadosDaNota(id);
    } catch (const std::exception& error) {
        framework::MessageBox::Error(this, QString::fromStdString(error.what()), u"Atenção!"_s);
        return;
    }
    if (modo == transmission::kSemSubstituicao) {
        framework::MessageBox::Information(this, QString::fromStdString(mensagem), u"Atenção!"_s);
        return;
    }
    TfrmSubstituirNFSe dialog(inicial, numero, modo == transmission::kSubstituicaoNacional, this);
    if (dialog.exec() == QDialog::Accepted) {
        (void)SubstituirCom(dialog.Dados());
    }
}

// Prefills the replacement from the row: the taker, the value as money text and the description.
// The new RPS number is the provider's highest numeric RPS number plus one, for example 41 after
// 40.
app::DadosSubstituicao TfrmGerenciadorRPS::DadosDaNota(int id)
{
    TCmTransaction transaction("trSubstituicao");
    transaction.SetDefaultDatabase(&m_module.dbMain());
    TCmIBSQL sql(&m_module.dbMain(), &transaction);
    sql.SetSQL("select TOM_CPFCNPJTOMADOR, TOM_RAZAOSOCIALTOMADOR, TOM_EMAILTOMADOR, RPS_VALORSERVICOS, "
               "RPS_DISCRIMINACAOSERVICO from NFSE_RPS where ID = :ID");
    sql.SetParam("ID", framework::SqlValue::Integer(id));
    sql.ExecQuery();
    app::DadosSubstituicao dados;
    if (!sql.Eof()) {
        dados.CpfCnpjTomador = sql.FieldByName("TOM_CPFCNPJTOMADOR").AsString();
        dados.RazaoSocialTomador = sql.FieldByName("TOM_RAZAOSOCIALTOMADOR").AsString();
        dados.EmailTomador = sql.FieldByName("TOM_EMAILTOMADOR").AsString();
        dados.ValorServicos = app::Currency::FromDouble(sql.FieldByName("RPS_VALORSERVICOS").AsDouble()).MoneyText();
        dados.Discriminacao = sql.FieldByName("RPS_DISCRIMINACAOSERVICO").AsString();
    }
    sql.Close();
    dados.NumeroRps = std::to_string(MaiorNumero(transaction, id, "RPS_NUMERORPS") + 1);
    transaction.Commit();
    // The code the office cancels with is the one its substitutes give, unless the user changes it.
    dados.CodigoMotivo = app::ParametroValor(m_module.GetParam("PAR_CANCELA"), "CodigoCancelamento");
    return dados;
}

// Creates the replacing RPS and sends it. The number must be a positive integer not yet used by
// the provider, compared as the text of the parsed number, and the value must be positive. The
// copy of the row with its new taker, value, description and today's emission date, the link
// between the two rows and the log entry commit together. Then the new row is sent. Returns the
// new id, or 0 when nothing was created.
int TfrmGerenciadorRPS::SubstituirCom(const app::DadosSubstituicao& dados)
{
    const int id = IdAtual();
    const std::string numero = Texto("RET_NFSE_NUMERO");
    const auto numeroRps = app::ParseInteger(dados.NumeroRps);
    const auto valor = app::ParseCurrency(dados.ValorServicos);
    QString erro;
    if (!numeroRps || *numeroRps <= 0) {
        erro = u"Informe o número do novo RPS."_s;
    } else if (!valor || valor->Units() <= 0) {
        erro = u"Valor dos serviços inválido: %1"_s.arg(QString::fromStdString(dados.ValorServicos));
    }
    int novo = 0;
    if (erro.isEmpty()) {
        try {
            TCmTransaction transaction("trSubstituicao");
            transaction.SetDefaultDatabase(&m_module.dbMain());
            transaction.SetParams(framework::DefaultTransactionParams());
            TCmIBSQL sql(&m_module.dbMain(), &transaction);
            sql.SetSQL("select count(*) as N from NFSE_RPS where RPS_NUMERORPS = :RPS and PRE_CPFCNPJPRESTADOR = "
                       "(select PRE_CPFCNPJPRESTADOR from NFSE_RPS where ID = :ID)");
            sql.SetParam("RPS", framework::SqlValue::Text(std::to_string(*numeroRps)));
            sql.SetParam("ID", framework::SqlValue::Integer(id));
            sql.ExecQuery();
            const bool repetido = sql.FieldByName("N").AsInteger() > 0;
            sql.Close();
            if (repetido) {
                throw std::runtime_error("O RPS Nº " + std::to_string(*numeroRps) + " já existe para este prestador.");
            }
            // The copy gets the provider's next lot number, since a lot number is used only once.
            novo = app::CopiarRps(sql, id, std::to_string(*numeroRps), std::to_string(ProximoLote(transaction, id)));
            sql.SetSQL("update NFSE_RPS set TOM_CPFCNPJTOMADOR = :DOC, TOM_RAZAOSOCIALTOMADOR = :NOME, "
                       "TOM_EMAILTOMADOR = :EMAIL, RPS_VALORSERVICOS = :VALOR, RPS_DISCRIMINACAOSERVICO = :SERVICO, "
                       "RPS_DATAEMISSAO = cast(current_date as varchar(10)) where ID = :ID");
            // Only the digits of the taker's document are stored.
            sql.SetParam("DOC", framework::SqlValue::Text(platform::DigitsOnly(dados.CpfCnpjTomador)));
            sql.SetParam("NOME", framework::SqlValue::Text(dados.RazaoSocialTomador));
            sql.SetParam("EMAIL", framework::SqlValue::Text(dados.EmailTomador));
            sql.SetParam("VALOR", framework::SqlValue::Double(valor->ToDouble()));
            sql.SetParam("SERVICO", framework::SqlValue::Text(dados.Discriminacao));
            sql.SetParam("ID", framework::SqlValue::Integer(novo));
            sql.ExecQuery();
            sql.Close();
            app::VincularSubstituicao(sql, novo, id, {numero, dados.CodigoMotivo, dados.Motivo});
            m_module.WriteUserLog(&transaction, "Gerenciamento RPS", novo,
                                  "RPS Nº " + std::to_string(*numeroRps) + " criado para substituir a NFS-e Nº " +
                                      numero + ".",
                                  app::kFormName);
            transaction.Commit();
        } catch (const std::exception& error) {
            erro = QString::fromStdString(error.what());
            novo = 0;
        }
    }
    // Any error so far means nothing was stored, and no send is tried.
    if (!erro.isEmpty()) {
        framework::MessageBox::Error(this, erro, u"Atenção!"_s);
        return 0;
    }
    try {
        TdmLoteRPS lote(m_module);
        lote.SetJanelaChamador(static_cast<transmission::WindowHandle>(window()->winId()));
        (void)lote.EnviarLote(novo, true);
    } catch (const std::exception& error) {
        framework::MessageBox::Error(this, QString::fromStdString(error.what()), u"Atenção!"_s);
    }
    // The replaced row changes only when the city accepted: the list is read again either way.
    AplicarFiltro();
    m_NFSE_RPS.LocateID(id);
    return novo;
}

void TfrmGerenciadorRPS::HistoricoRegistro()
{
    const int id = IdAtual();
    // Opens the log entries written under kFormName for this row.
    if (id > 0) {
        m_module.ShowRecordHistory(app::kFormName, id);
    }
}

void TfrmGerenciadorRPS::DeclaracaoIbsCbs()
{
    const int id = IdAtual();
    if (id <= 0) {
        return;
    }
    // Once sent, what the city got is what the row must keep saying.
    const bool editavel = StatusAtual() == app::RpsStatus::Pendente && !CanceladoAtual();
    try {
        TfrmDeclaracaoIbsCbs janela(m_module, id, editavel, this);
        // The list is read again only when the declaration was stored.
        if (janela.exec() == QDialog::Accepted) {
            AplicarFiltro();
            m_NFSE_RPS.LocateID(id);
        }
    } catch (const std::exception& error) {
        framework::MessageBox::Error(this, QString::fromStdString(error.what()), u"Atenção!"_s);
    }
}

// Saves the date in the dd/MM/yyyy form Carregar reads, and the provider as the combo's text, its
// CODIGO, which Carregar parses back into an ID. A failure to store either is ignored.
void TfrmGerenciadorRPS::SalvarConfiguracao()
{
    const std::string usuario = std::to_string(m_module.CmSQLGlobals().UsuarioID());
    const std::string modulo = std::to_string(m_module.CmSQLGlobals().ModuloID());
    (void)m_module.SetUserParam("EMI_NFSE_DATAREF", m_edtDataRef->date().toString(u"dd/MM/yyyy"_s).toStdString(),
                                modulo, usuario);
    (void)m_module.SetUserParam("EMI_APELIDO", m_edtCliente->currentText().toStdString(), modulo, usuario);
}

void TfrmGerenciadorRPS::FormClose()
{
    // Saved before the base class closes the window.
    SalvarConfiguracao();
    TClsCustomDialog::FormClose();
}

// Sends the note's e-mail again, or the cancellation e-mail when the row is cancelled. Library
// errors are shown by Executar. The server's answer is shown as information when the mail went and
// as an error when it did not, unless it is empty.
void TfrmGerenciadorRPS::ReenviarEmail()
{
    if (!TemNFSe()) {
        framework::MessageBox::Information(this, u"O RPS não tem NFS-e para enviar por e-mail."_s, u"Atenção!"_s);
        return;
    }
    const int id = IdAtual();
    const bool cancelamento = CanceladoAtual();
    bool enviado = false;
    std::string mensagem;
    Executar([&](TdmLoteRPS& lote) { enviado = lote.EnviarEmail(id, cancelamento, mensagem); });
    if (enviado) {
        framework::MessageBox::Information(this, QString::fromStdString(mensagem), u"E-mail"_s);
    } else if (!mensagem.empty()) {
        framework::MessageBox::Error(this, QString::fromStdString(mensagem), u"E-mail"_s);
    }
}

// The suggested file name carries the provider's digits and the month, as in
// NFSe_<digits>_<yyyy-MM>.zip. The provider is the one of the last loaded list, read from the
// query's parameter.
void TfrmGerenciadorRPS::ExportarPeriodo()
{
    QString cnpj;
    for (const QChar c : QString::fromStdString(m_NFSE_RPS.ParamByName("CNPJ_CPF").Value.AsString())) {
        if (c.isDigit()) {
            cnpj += c;
        }
    }
    const QString sugestao = u"NFSe_"_s + cnpj + u"_"_s + m_edtDataRef->date().toString(u"yyyy-MM"_s) + u".zip"_s;
    const QString destino =
        QFileDialog::getSaveFileName(this, u"Exportar notas do mês"_s, sugestao, u"Arquivo compactado (*.zip)"_s);
    if (!destino.isEmpty()) {
        (void)ExportarPeriodoPara(destino.toStdString());
    }
}

// Exports the issued and cancelled notes of the shown provider and month into `destino`. The notes
// are read in a transaction with the window's read-only parameters, and CompletarCancelamentos is
// given the engine's TX2 folder. One TdmLoteRPS then gives each note's PDF without opening it.
// Returns false when there are no notes or on an error, both of which are shown to the user.
bool TfrmGerenciadorRPS::ExportarPeriodoPara(const std::string& destino)
{
    try {
        const app::LimitesMes mes = app::MesDe(m_edtDataRef->date());
        TCmTransaction transaction("trExportacao");
        transaction.SetDefaultDatabase(&m_module.dbMain());
        transaction.SetParams(m_CmTransaction.Params());
        std::vector<app::NotaDoPeriodo> notas =
            app::NotasDoPeriodo(m_module.dbMain(), transaction, m_NFSE_RPS.ParamByName("CNPJ_CPF").Value.AsString(),
                                mes.Inicio, mes.Proximo);
        transaction.Commit();
        app::CompletarCancelamentos(notas, platform::JoinPath(m_module.ProgramFolder(), "NFSe/Engine/PadraoTx2/"));
        if (notas.empty()) {
            framework::MessageBox::Information(this, u"Não há NFS-e emitidas ou canceladas neste mês."_s,
                                               u"Atenção!"_s);
            return false;
        }
        // Modal to this window and shown only after half a second; its Cancel stops the export.
        QProgressDialog progresso(u"Exportando as notas do mês..."_s, u"Cancelar"_s, 0, 100, this);
        progresso.setObjectName(u"ProgressoExportacao"_s);
        progresso.setWindowModality(Qt::WindowModal);
        progresso.setMinimumDuration(500);
        TdmLoteRPS lote(m_module);
        lote.SetJanelaChamador(static_cast<transmission::WindowHandle>(window()->winId()));
        const app::ExportacaoPeriodo feita = app::ExportarPeriodo(
            notas, destino,
            [&lote](const app::NotaDoPeriodo& nota) { return lote.ObterPDF(nota.Lote, nota.Id, nota.Numero, false); },
            [&progresso](int percentual, const std::string& texto) {
                // processEvents lets the dialog repaint and register a Cancel click while the
                // export runs; returning false asks ExportarPeriodo to stop.
                progresso.setLabelText(QString::fromStdString(texto));
                progresso.setValue(percentual);
                QCoreApplication::processEvents();
                return !progresso.wasCanceled();
            });
        QString texto =
            QString::number(feita.Notas) + u" NFS-e exportadas em "_s + QString::fromStdString(destino) + u"."_s;
        // Notes whose PDF could not be had are listed by number.
        if (!feita.SemPdf.empty()) {
            texto += u"\nSem PDF: "_s;
            for (const std::string& numero : feita.SemPdf) {
                texto += QString::fromStdString(numero) + u" "_s;
            }
        }
        framework::MessageBox::Information(this, texto, u"Exportação"_s);
        return true;
    } catch (const std::exception& error) {
        framework::MessageBox::Error(this, QString::fromStdString(error.what()), u"Atenção!"_s);
    }
    return false;
}
