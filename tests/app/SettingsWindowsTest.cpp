/*
 * Tests for the desktop settings windows, each against the fixture's own database. One test covers
 * how a stored CNPJ or CPF is masked for display. The issuer-configuration window gets three
 * tests: its issuer fields, its national-route flag with the per-item IBS/CBS defaults grid, and
 * its mail settings, whose password goes to the key store and not to the customer row. The options
 * window stores the logo in DADOS_EMPRESA row 1000. Each window test first commits its CLIENTE
 * rows and sets the EMI_APELIDO user parameter to the customer's ID, and only then builds
 * TdmCommon and the window. Results are read back through Committed, so only what actually reached
 * the database is checked.
 */
#include "app/IbsCbsPadraoPage.h"
#include "app/dtmCommon.h"
#include "app/frmOpcoes.h"
#include "app/frmcadConfNotavia.h"
#include "framework/controls/CmCheckBox.h"
#include "framework/controls/CmComboBox.h"
#include "framework/controls/CmSpockEdit.h"
#include "framework/forms/MessageBox.h"
#include "platform/KeyStore.h"
#include "tests/framework/forms/FormsFixture.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"
#include "transmission/NotaviaNFSeExports.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <filesystem>

using framework::MessageBox;
using framework::SqlValue;
using namespace Qt::StringLiterals;

namespace {

// Fixture over the forms fixture, which supplies m_path, m_module and m_ui; it adds a picture-file
// helper and a logo check.
class SettingsWindowsTest : public tests::FormsFixture
{
protected:
    void SetUp() override
    {
        FormsFixture::SetUp();
        // Drains any message texts queued before the test, so each later TakeShownTexts sees only
        // that test's own messages.
        MessageBox::TakeShownTexts();
    }

    // A picture file of the given format in the test's folder.
    static QString PictureFile(const char* format, const QString& name)
    {
        // A 20x10 red image; the caller picks both the real format and the file name, so the
        // name's extension can disagree with the content.
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = QString::fromStdString(tests::TempDir()) + u"/"_s + name;
        // EXPECT rather than ASSERT, because a fatal assertion cannot return a value from this
        // helper; a failed save is recorded and the path is still returned.
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    // True once the options window's logo label holds a non-null pixmap, i.e. a picture was loaded
    // and shown.
    static bool Shows(const TfrmOpcoes& form) { return !form.imgLogo()->pixmap().isNull(); }
};

} // namespace

// Stored text, person type and expected display: with type 2, fourteen digits get the CNPJ mask
// whether stored bare or already masked; with type 1, eleven digits get the CPF mask; "ISENTO"
// under type 2 shows as empty; type 0 passes "12345" through unchanged; empty stays empty.
TEST_F(SettingsWindowsTest, TheCnpjOrCpfIsShownThroughTheMaskOfItsKind)
{
    const struct
    {
        const char* Stored;
        int Tipo;
        const char* Shown;
    } cases[] = {
        {"12.345.678/0001-95", 2, "12.345.678/0001-95"},
        {"12345678000195", 2, "12.345.678/0001-95"},
        {"123.456.789-09", 1, "123.456.789-09"},
        {"12345678909", 1, "123.456.789-09"},
        {"ISENTO", 2, ""},
        {"12345", 0, "12345"},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        // Labels any failure with the stored value of the case being checked.
        SCOPED_TRACE(c.Stored);
        EXPECT_EQ(TdmCommon::DisplayCnpjCpf(c.Stored, c.Tipo), c.Shown);
    }
}

// Shows the configuration window and waits until it has opened its customer.
static bool ShowReady(TfrmcadConfNotavia& form)
{
    form.SetComeFromWeb(false);
    form.ShowPlaced();
    // Pumps events in 50 ms slices for up to 10 s while the window still reports Busy; the result
    // is false if it never settles, and callers ASSERT on it.
    for (QDeadlineTimer deadline(10000); form.Busy() && !deadline.hasExpired();) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return !form.Busy();
}

TEST_F(SettingsWindowsTest, TheIssuerSettingsAreStoredInTheCustomerRowOnly)
{
    {
        // The session's scope ends, after Commit, before the window opens the database, so the
        // window reads committed rows.
        tests::DatabaseSession db(m_path);
        db.Exec("insert into CLIENTE (ID, CODIGO, NOME, CNPJ_CPF, TIPOPESSOA, CIDADE) values "
                "(7, 'C7', 'Padaria São João', '12345678000195', 2, 'Campinas')");
        // A second customer, so the later count proves that saving wrote NOTAVIA_CNAE into row 7
        // only.
        db.Exec("insert into CLIENTE (ID, CODIGO, NOME) values (8, 'C8', 'Outro')");
        db.Commit();
    }
    // EMI_APELIDO = "7" for module 13 and user ADMIN selects customer 7 as the window's customer;
    // the last line checks that saving left this parameter unchanged.
    ASSERT_TRUE(m_module->SetUserParam("EMI_APELIDO", "7", "13", "ADMIN"));
    TdmCommon common(*m_module);
    {
        TfrmcadConfNotavia form(common);
        ASSERT_TRUE(ShowReady(form));
        EXPECT_EQ(form.edtChave()->text(), u"C7"_s);
        EXPECT_EQ(form.lblDescricao()->text(), u"Padaria São João"_s);
        EXPECT_EQ(common.CLIENTE_LKP().FieldByName("CNPJ_CPF").DisplayText(), "12.345.678/0001-95");
        // New and Delete stay hidden: the window only edits the chosen customer.
        EXPECT_FALSE(form.bbtNovo()->isVisible());
        EXPECT_FALSE(form.bbtExcluir()->isVisible());
        // The regime combo offers nine entries.
        EXPECT_EQ(form.cbxRegime()->count(), 9);

        form.bbtAlterar()->click();
        tests::TypeInto(form.edtCnae(), u"6201501"_s);
        // setCurrentIndex alone does not emit QComboBox::activated, so the test emits it to run
        // the window's handler, which fills lblRegime; index 6 is stored as "06".
        form.cbxRegime()->setCurrentIndex(6);
        emit form.cbxRegime()->activated(6);
        form.chkOptante()->click();
        // 250 characters plus "excesso": the committed char_length of 250 shows the extra text is
        // not kept.
        const QString parametros = QString(250, u'x');
        tests::TypeInto(form.edtParametros(), parametros + u"excesso"_s);
        EXPECT_EQ(form.lblRegime()->text(), u"Microempresário e Empresa Pequeno Porte, (ME EPP)"_s);
        EXPECT_EQ(form.CLIENTE().State(), TDataSetState::dsEdit);
        form.bbtGravar()->click();
        EXPECT_EQ(m_ui.DatabaseErrors, std::vector<std::string> {});
        EXPECT_EQ(m_ui.Exceptions, std::vector<std::string> {});
        EXPECT_EQ(MessageBox::TakeShownTexts(), QStringList {});
        form.close();
    }
    // NOME and CIDADE come back untouched next to the new CNAE, regime "06" and optante "S", so
    // only the Notavia columns changed.
    EXPECT_EQ(Committed("select NOTAVIA_CNAE || '|' || NOTAVIA_REG_ESP || '|' || NOTAVIA_OPTANTE_SIMPLES || '|' || "
                        "char_length(NOTAVIA_PARAMETROS) || '|' || NOME || '|' || CIDADE from CLIENTE where ID = 7"),
              "6201501|06|S|250|Padaria São João|Campinas");
    EXPECT_EQ(Committed("select count(*) from CLIENTE where NOTAVIA_CNAE is not null"), "1");
    EXPECT_EQ(m_module->GetUserParam("EMI_APELIDO", "ADMIN", "13"), "7");
}

// The national route is off until asked for; the IBS/CBS defaults by item are picked from the
// installed tables, stored all together, and a code the tables refuse stores nothing.
TEST_F(SettingsWindowsTest, TheNationalRouteAndTheTaxDefaultsByItem)
{
    // Installs the ReformaTributaria tables under the test folder; the defaults page fills its
    // code combos from them, and skip_existing leaves any copy already present.
    std::filesystem::create_directories(tests::TempDir() + "NFSe/Engine");
    std::filesystem::copy(tests::SourceDir() + "data/NFSe/Engine/ReformaTributaria",
                          tests::TempDir() + "NFSe/Engine/ReformaTributaria",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
    {
        tests::DatabaseSession db(m_path);
        db.Exec("insert into CLIENTE (ID, CODIGO, NOME, CNPJ_CPF, TIPOPESSOA) values "
                "(7, 'C7', 'Padaria São João', '12345678000195', 2)");
        // A default belonging to customer 8, which the empty grid below must not show.
        db.Exec("insert into NOTAVIA_IBSCBS_PADRAO (CLIENTE_ID, ITEM_SERVICO, CST) values (8, '1.07', '000')");
        db.Commit();
    }
    ASSERT_TRUE(m_module->SetUserParam("EMI_APELIDO", "7", "13", "ADMIN"));
    TdmCommon common(*m_module);
    // Selects the combo item whose data equals code. The ASSERTs inside the lambda only leave the
    // lambda, not the test.
    const auto pick = [](QTableWidget* grid, int row, int column, const QString& code) {
        auto* combo = qobject_cast<QComboBox*>(grid->cellWidget(row, column));
        ASSERT_NE(combo, nullptr);
        const int index = combo->findData(code);
        ASSERT_GE(index, 0) << code.toStdString();
        combo->setCurrentIndex(index);
    };
    {
        TfrmcadConfNotavia form(common);
        ASSERT_TRUE(ShowReady(form));
        EXPECT_FALSE(form.chkRotaNacional()->isChecked());
        form.bbtAlterar()->click();
        // The route is switched on and saved through the window's own Gravar before the grid is
        // used.
        form.chkRotaNacional()->click();
        form.bbtGravar()->click();

        app::IbsCbsPadraoPage* page = form.pagPadroesIbsCbs();
        QTableWidget* grid = page->grdPadroes();
        EXPECT_EQ(grid->rowCount(), 0); // another customer's rows are not this one's
        page->bbtIncluir()->click();
        grid->setItem(0, app::IbsCbsPadraoPage::Item, new QTableWidgetItem(u"01.07"_s));
        pick(grid, 0, app::IbsCbsPadraoPage::CIndOp, u"100301"_s);
        pick(grid, 0, app::IbsCbsPadraoPage::Cst, u"000"_s);
        pick(grid, 0, app::IbsCbsPadraoPage::CClassTrib, u"000001"_s);
        grid->setItem(0, app::IbsCbsPadraoPage::CodigoNBS, new QTableWidgetItem(u"1.1502.10.00"_s));
        // The second row has item "*" and a CClassTrib typed as "000002", which the tables do not
        // offer. Gravar refuses it with one message, and no row of customer 7 is stored, not even
        // the valid first row.
        page->bbtIncluir()->click();
        grid->setItem(1, app::IbsCbsPadraoPage::Item, new QTableWidgetItem(u"*"_s));
        qobject_cast<QComboBox*>(grid->cellWidget(1, app::IbsCbsPadraoPage::CClassTrib))->setEditText(u"000002"_s);
        EXPECT_FALSE(page->Gravar());
        EXPECT_EQ(MessageBox::TakeShownTexts().size(), 1);
        EXPECT_EQ(Committed("select count(*) from NOTAVIA_IBSCBS_PADRAO where CLIENTE_ID = 7"), "0");

        // With the typed code cleared and only CIndOp chosen, the second row is accepted; its CST,
        // CClassTrib and NBS are stored empty.
        qobject_cast<QComboBox*>(grid->cellWidget(1, app::IbsCbsPadraoPage::CClassTrib))->setEditText(QString());
        pick(grid, 1, app::IbsCbsPadraoPage::CIndOp, u"100301"_s);
        page->bbtGravar()->click();
        EXPECT_EQ(MessageBox::TakeShownTexts(), QStringList {});
        form.close();
    }
    EXPECT_EQ(Committed("select NOTAVIA_ROTA_NACIONAL from CLIENTE where ID = 7"), "S");
    // Listed in ITEM_SERVICO order, so "*" comes before "01.07".
    EXPECT_EQ(Committed("select list(ITEM_SERVICO || '|' || CINDOP || '|' || CST || '|' || CCLASSTRIB || '|' || "
                        "CODIGO_NBS, ';') from (select * from NOTAVIA_IBSCBS_PADRAO where CLIENTE_ID = 7 "
                        "order by ITEM_SERVICO)"),
              "*|100301|||;01.07|100301|000|000001|1.1502.10.00");
    {
        TfrmcadConfNotavia form(common);
        ASSERT_TRUE(ShowReady(form));
        EXPECT_TRUE(form.chkRotaNacional()->isChecked());
        QTableWidget* grid = form.pagPadroesIbsCbs()->grdPadroes();
        // On reopening the grid holds both rows in that same order, so row 1 is 01.07 and its
        // combo selects 000001 again.
        ASSERT_EQ(grid->rowCount(), 2);
        EXPECT_EQ(qobject_cast<QComboBox*>(grid->cellWidget(1, app::IbsCbsPadraoPage::CClassTrib))->currentData(),
                  u"000001"_s);
        form.close();
    }
}

// The mail settings go to the customer row, the password only to this user's key store, and the
// test button sends what is on the screen and shows the server's answer.
TEST_F(SettingsWindowsTest, TheMailSettingsAreStoredAndTestedAsTyped)
{
    {
        tests::DatabaseSession db(m_path);
        db.Exec("insert into CLIENTE (ID, CODIGO, NOME, CNPJ_CPF, TIPOPESSOA) values "
                "(7, 'C7', 'Padaria São João', '12345678000195', 2)");
        db.Commit();
    }
    ASSERT_TRUE(m_module->SetUserParam("EMI_APELIDO", "7", "13", "ADMIN"));
    std::vector<std::string> tested;
    TfrmcadConfNotavia::SetMailTester(
        [&tested](const std::string& settings, const std::string& to, std::string& answer) {
            tested.push_back(settings + "->" + to);
            answer = "250 2.0.0 Ok: queued as ABC";
            return true;
        });
    TdmCommon common(*m_module);
    {
        TfrmcadConfNotavia form(common);
        ASSERT_TRUE(ShowReady(form));
        form.bbtAlterar()->click();
        form.chkEnviarEmail()->click();
        tests::TypeInto(form.edtSmtpServidor(), u"smtp.emissora.com.br"_s);
        tests::TypeInto(form.edtSmtpPorta(), u"587"_s);
        tests::TypeInto(form.edtSmtpUsuario(), u"notas"_s);
        // The password is set directly and editingFinished is emitted by hand rather than typed
        // in.
        form.edtSmtpSenha()->setText(u"s3nh@;=x"_s);
        emit form.edtSmtpSenha()->editingFinished();
        tests::TypeInto(form.edtSmtpRemetente(), u"Padaria <notas@emissora.com.br>"_s);
        tests::TypeInto(form.edtSmtpCopiaOculta(), u"arquivo@emissora.com.br"_s);
        form.edtEmailTeste()->setText(u"eu@emissora.com.br"_s);
        form.bbtTestarEmail()->click();
        // The server's answer is the only message shown.
        EXPECT_EQ(MessageBox::TakeShownTexts(), QStringList {u"250 2.0.0 Ok: queued as ABC"_s});
        form.bbtGravar()->click();
        EXPECT_EQ(m_ui.DatabaseErrors, std::vector<std::string> {});
        form.close();
    }
    TfrmcadConfNotavia::SetMailTester({});
    ASSERT_EQ(1u, tested.size());
    // The tester gets key=value lines from the screen's fields: the password appears as typed,
    // even with ';' and '=' in it, and Copia is empty because nothing was typed there.
    EXPECT_EQ(tested[0],
              "Servidor=smtp.emissora.com.br\nPorta=587\nUsuario=notas\nSenha=s3nh@;=x\n"
              "Remetente=Padaria <notas@emissora.com.br>\nCopia=\nCopiaOculta=arquivo@emissora.com.br\n"
              "->eu@emissora.com.br");
    EXPECT_EQ(Committed("select NOTAVIA_EMAIL_ENVIAR || '|' || NOTAVIA_SMTP_SERVIDOR || '|' || NOTAVIA_SMTP_PORTA || "
                        "'|' || NOTAVIA_SMTP_USUARIO || '|' || NOTAVIA_SMTP_REMETENTE || '|' || "
                        "NOTAVIA_SMTP_COPIA_OCULTA from CLIENTE where ID = 7"),
              "S|smtp.emissora.com.br|587|notas|Padaria <notas@emissora.com.br>|arquivo@emissora.com.br");
    // Spot-checks that the password's text did not land in the server column of the customer row.
    EXPECT_EQ(Committed("select count(*) from CLIENTE where NOTAVIA_SMTP_SERVIDOR containing 's3nh'"), "0");
    // The password sits in the key store under "Senha_7", named after the customer's ID.
    EXPECT_EQ(platform::KeyStore().ReadString(transmission::kMailPasswordKey, "Senha_7"), "s3nh@;=x");
}

TEST_F(SettingsWindowsTest, TheLogoIsStoredInRow1000AsItIsChosenOrCleared)
{
    // A fresh options window on the fixture's database shows no logo before one is chosen.
    TfrmOpcoes form(*m_module);
    form.LoadLogo();
    EXPECT_FALSE(Shows(form));

    // Clearing with nothing stored still leaves row 1000, with a null BINARIO and no extension.
    form.ClearLogo();
    EXPECT_EQ(Committed("select ID || '|' || coalesce(BINARIO_EXT, '') || '|' || "
                        "case when BINARIO is null then 'vazio' else 'logo' end from DADOS_EMPRESA where ID = 1000"),
              "1000||vazio");

    // A real JPEG named ".JPG" is accepted; the extension is stored as written, in upper case.
    EXPECT_TRUE(form.ChooseFile(PictureFile("JPEG", u"logo.JPG"_s)));
    EXPECT_TRUE(Shows(form));
    EXPECT_EQ(
        Committed("select BINARIO_EXT || '|' || case when octet_length(BINARIO) > 0 then 'cheio' else 'vazio' end "
                  "from DADOS_EMPRESA where ID = 1000"),
        ".JPG|cheio");

    // A PNG file is refused, and nothing changes.
    EXPECT_FALSE(form.ChooseFile(PictureFile("PNG", u"logo.png"_s)));
    // value(0) yields an empty string when no message was shown, so this fails cleanly instead of
    // indexing an empty list.
    EXPECT_EQ(MessageBox::TakeShownTexts().value(0),
              u"Somente são permitidos arquivos de imagens nos formatos ( .bmp, .jpg, .gif )."_s);
    EXPECT_EQ(Committed("select BINARIO_EXT from DADOS_EMPRESA where ID = 1000"), ".JPG");

    // A file that is not what its name says is refused too.
    const QString fake = QString::fromStdString(tests::TempDir()) + u"/falso.gif"_s;
    {
        // A ".gif" whose content is plain text; ChooseFile refuses it and the stored ".JPG" is
        // kept.
        QFile file(fake);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("não é imagem");
    }
    EXPECT_FALSE(form.ChooseFile(fake));
    EXPECT_EQ(Committed("select BINARIO_EXT from DADOS_EMPRESA where ID = 1000"), ".JPG");

    // The clear button leaves exactly one DADOS_EMPRESA row, with its extension emptied.
    form.bbtLimpar()->click();
    EXPECT_FALSE(Shows(form));
    EXPECT_EQ(Committed("select count(*) || '|' || coalesce(max(BINARIO_EXT), '') from DADOS_EMPRESA"), "1|");

    // A PNG stored by another program is still shown.
    {
        // PNG bytes are written straight into row 1000; loading still shows them, even though
        // ChooseFile refuses PNG files.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::blue);
        image.save(&buffer, "PNG");
        tests::DatabaseSession db(m_path);
        db.Exec("update DADOS_EMPRESA set BINARIO = ?, BINARIO_EXT = '.png' where ID = 1000",
                {SqlValue::Binary(bytes.toStdString())});
        db.Commit();
    }
    TfrmOpcoes again(*m_module);
    again.LoadLogo();
    EXPECT_TRUE(Shows(again));
}
