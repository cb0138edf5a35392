/*
 * Lets the user pick, preview and clear the company logo kept in DADOS_EMPRESA row kLogoRow, and
 * writes it to the database the moment it is chosen or cleared. Each button handler runs its work
 * through framework::RunGuarded, and showing the window reads the row with LoadLogo and displays
 * it through ShowImage. ChooseFile checks the name with AcceptedFile, reads the bytes and decodes
 * them with Decode. Only a picture that decodes is shown and passed to StoreLogo. All reads and
 * writes use the dialog's own transaction, committed or rolled back with retaining after each
 * store so it stays usable.
 */
#include "app/frmOpcoes.h"

#include "framework/data/CmDBDataModule.h"
#include "framework/data/CmIBSQL.h"
#include "framework/data/FrameworkConstants.h"
#include "framework/forms/CmSpockDBForm.h"
#include "framework/forms/MessageBox.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The logo's company row id; StoreLogo's update and insert statements write 1000 literally, so the
// two must stay equal.
constexpr int kLogoRow = 1000;

} // namespace

TfrmOpcoes::TfrmOpcoes(TClsDBDataModule& module, QWidget* owner)
    : TClsCustomDialog(owner)
    , m_module(module)
{
    m_transaction.SetDefaultDatabase(&module.dbMain());
    setObjectName(u"frmOpcoes"_s);
    setWindowTitle(u"Opções"_s);
    m_transaction.SetParams(framework::DefaultTransactionParams());
    auto* pages = new QTabWidget(ClientArea());
    auto* page = new QWidget(pages);
    pages->addTab(page, u"Logo Notavia"_s);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(u"Selecione uma imagem para logotipo (Dimensão máxima: 150px x 75px)"_s, page));
    m_imgLogo = new QLabel(page);
    m_imgLogo->setObjectName(u"imgLogo"_s);
    m_imgLogo->setAlignment(Qt::AlignCenter);
    m_imgLogo->setMinimumSize(170, 95);
    m_imgLogo->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(m_imgLogo, 1);
    auto* buttons = new QHBoxLayout;
    m_bbtEscolher = new QPushButton(u"&Escolher..."_s, page);
    m_bbtEscolher->setObjectName(u"bbtEscolher"_s);
    m_bbtLimpar = new QPushButton(u"&Limpar"_s, page);
    m_bbtLimpar->setObjectName(u"bbtLimpar"_s);
    buttons->addStretch();
    buttons->addWidget(m_bbtEscolher);
    buttons->addWidget(m_bbtLimpar);
    layout->addLayout(buttons);
    auto* client = new QVBoxLayout(ClientArea());
    client->setContentsMargins(0, 0, 0, 0);
    client->addWidget(pages);
    resize(420, 300);

    connect(m_bbtEscolher, &QPushButton::clicked, this, [this] {
        // A cancelled dialog gives an empty path, which the check below turns into doing nothing.
        const QString path = QFileDialog::getOpenFileName(this, u"Abrir"_s, QString(),
                                                          u"Arquivos de Imagens (*.jpeg *.jpg *.gif *.bmp)"_s);
        if (!path.isEmpty()) {
            framework::RunGuarded(this, [this, &path] { ChooseFile(path); });
        }
    });
    connect(m_bbtLimpar, &QPushButton::clicked, this, [this] { framework::RunGuarded(this, [this] { ClearLogo(); }); });
    // The logo is stored as it is chosen: both buttons only close the window.
    connect(bbtOk(), &QPushButton::clicked, this, [this] { SetModalResult(framework::mrOk); });
    connect(bbtCancel(), &QPushButton::clicked, this, [this] { SetModalResult(framework::mrCancel); });
}

void TfrmOpcoes::showEvent(QShowEvent* event)
{
    TClsCustomDialog::showEvent(event);
    // OK stays disabled while the stored logo is read and decoded.
    bbtOk()->setEnabled(false);
    framework::RunGuarded(this, [this] { LoadLogo(); });
    bbtOk()->setEnabled(true);
}

bool TfrmOpcoes::AcceptedFile(const QString& path)
{
    // Only the last suffix counts, upper-cased with a leading dot: "Logo.Jpg" gives ".JPG" and
    // passes, "logo.png" gives ".PNG" and is refused even though Decode handles PNG, and a name
    // without a suffix gives "." and is refused.
    const QString extension = u"."_s + QFileInfo(path).suffix().toUpper();
    return extension == u".BMP"_s || extension == u".JPG"_s || extension == u".JPEG"_s || extension == u".GIF"_s;
}

QImage TfrmOpcoes::Decode(const QByteArray& bytes, const QString& extension)
{
    const QString upper = extension.toUpper();
    // Any extension not listed, the empty one included, is decoded as BMP; bytes that do not load
    // in that format leave the image null.
    const char* format = upper == u".JPG"_s || upper == u".JPEG"_s ? "JPEG"
        : upper == u".PNG"_s                                       ? "PNG"
        : upper == u".GIF"_s                                       ? "GIF"
                                                                   : "BMP";
    QImage image;
    image.loadFromData(bytes, format);
    return image;
}

void TfrmOpcoes::ShowImage(const QImage& image)
{
    m_imgLogo->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
}

void TfrmOpcoes::LoadLogo()
{
    TCmIBSQL select(&m_module.dbMain(), &m_transaction);
    select.SetSQL("select * from DADOS_EMPRESA where ID = " + std::to_string(kLogoRow));
    select.ExecQuery();
    QImage image;
    // No row, or a blank extension such as the one ClearLogo stores, leaves the image null, so
    // ShowImage empties the label.
    if (!select.Eof()) {
        const QString extension = QString::fromStdString(select.FieldByName("BINARIO_EXT").AsString()).trimmed();
        if (!extension.isEmpty()) {
            const std::string& bytes = select.FieldByName("BINARIO").AsBytes();
            image = Decode(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), extension);
        }
    }
    ShowImage(image);
}

bool TfrmOpcoes::ChooseFile(const QString& path)
{
    if (!AcceptedFile(path)) {
        framework::MessageBox::Error(
            this, u"Somente são permitidos arquivos de imagens nos formatos ( .bmp, .jpg, .gif )."_s, u"Atenção!"_s);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        framework::MessageBox::Error(this, u"Não foi possível ler o arquivo %1."_s.arg(path), u"Atenção!"_s);
        return false;
    }
    const QByteArray bytes = file.readAll();
    // The extension keeps the file's own case, e.g. ".Jpg", and is stored that way; Decode
    // upper-cases it when the logo is read back.
    const QString extension = u"."_s + QFileInfo(path).suffix();
    const QImage image = Decode(bytes, extension);
    // A file that is not the picture its name says would print nothing: keep the stored logo.
    if (image.isNull()) {
        framework::MessageBox::Error(this, u"O arquivo %1 não é uma imagem válida."_s.arg(path), u"Atenção!"_s);
        return false;
    }
    ShowImage(image);
    StoreLogo(framework::SqlValue::Binary(bytes.toStdString()), extension);
    return true;
}

void TfrmOpcoes::ClearLogo()
{
    // The empty extension stored here is what makes LoadLogo skip decoding on the next show.
    StoreLogo({}, {});
    ShowImage({});
}

void TfrmOpcoes::StoreLogo(const framework::SqlValue& bytes, const QString& extension)
{
    TCmIBSQL count(&m_module.dbMain(), &m_transaction);
    count.SetSQL("select count(*) as FOUND from DADOS_EMPRESA where ID = " + std::to_string(kLogoRow));
    count.ExecQuery();
    // The count picks between updating the existing row and inserting it, so choosing a logo works
    // whether or not row 1000 already exists.
    const bool exists = !count.Eof() && count.FieldByName("FOUND").AsInteger() > 0;
    TCmIBSQL store(&m_module.dbMain(), &m_transaction);
    store.SetSQL(exists
                     ? "update DADOS_EMPRESA set BINARIO = :BINARIO, BINARIO_EXT = :BINARIO_EXT where ID = 1000"
                     : "insert into DADOS_EMPRESA ( ID, BINARIO, BINARIO_EXT ) values( 1000, :BINARIO, :BINARIO_EXT) ");
    store.SetParam("BINARIO", bytes);
    store.SetParam("BINARIO_EXT", framework::SqlValue::Text(extension.toStdString()));
    try {
        store.ExecQuery();
        // Retaining keeps the transaction open for the dialog's later queries; on failure the
        // write is undone and the error passes on to the caller.
        m_transaction.CommitRetaining();
    } catch (...) {
        m_transaction.RollbackRetaining();
        throw;
    }
}
