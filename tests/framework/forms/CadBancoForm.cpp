/*
 * Builds TfrmCadBanco, a navigation form over the BANCO table. It has one dataset with select,
 * insert, modify and delete SQL, and two edits and a grid bound to it through one data source. A
 * check refuses an empty bank name. The base form receives the key and order fields, the evaluator
 * factory and the active data source. The destructor unbinds all of them before the dataset
 * members are destroyed.
 */
#include "tests/framework/forms/CadBancoForm.h"

#include "framework/controls/CmDBGrid.h"
#include "framework/controls/CmSpockEdit.h"
#include "framework/data/CmDBDataModule.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tests {
namespace {

class BancoChecks : public framework::Evaluator
{
public:
    BancoChecks()
    {
        // Adds an error aimed at the control named edtNome when NOME is present and empty.
        // CmErrorHandlerTest expects it listed as "[Erro]".
        AddCheck("NOME", [](const TEvalInfo& info, TCmErrors& errors) {
            if (info.Field && info.Field->AsString().empty()) {
                errors.AddError("Informe o nome do banco.", "edtNome");
            }
        });
    }
};

} // namespace

TfrmCadBanco::TfrmCadBanco(QWidget* owner)
    : TClsNavDBForm(owner)
    , m_qryBanco("qryBanco")
    , m_dsBanco(&m_qryBanco)
{
    setObjectName(u"frmCadBanco"_s);
    // Without a data module, the dataset gets no database or SQL globals, but the window is still
    // built.
    if (TClsDBDataModule* module = ClsDBDataModule()) {
        m_qryBanco.SetDatabase(&module->dbMain());
        m_qryBanco.SetSQLGlobals(&module->CmSQLGlobals());
    }
    m_qryBanco.SetTableName("BANCO");
    m_qryBanco.SetUniqueKeys({"BANCO"});
    m_qryBanco.SetSelectSQL("select ID, BANCO, NOME from BANCO order by BANCO");
    m_qryBanco.SetInsertSQL("insert into BANCO (ID, BANCO, NOME) values (:ID, :BANCO, :NOME)");
    m_qryBanco.SetModifySQL("update BANCO set BANCO = :BANCO, NOME = :NOME where ID = :OLD_ID");
    m_qryBanco.SetDeleteSQL("delete from BANCO where ID = :OLD_ID");

    auto* layout = new QVBoxLayout(ClientArea());
    auto* fields = new QFormLayout;
    m_edtBanco = new TCmSpockEdit(ClientArea());
    m_edtBanco->setObjectName(u"edtBanco"_s);
    m_edtBanco->SetKeyField(true);
    m_edtNome = new TCmSpockEdit(ClientArea());
    m_edtNome->setObjectName(u"edtNome"_s);
    auto* lblBanco = new QLabel(ClientArea());
    auto* lblNome = new QLabel(ClientArea());
    fields->addRow(lblBanco, m_edtBanco);
    fields->addRow(lblNome, m_edtNome);
    layout->addLayout(fields);
    m_grdBanco = new TCmDBGrid(ClientArea());
    m_grdBanco->setObjectName(u"grdBanco"_s);
    m_grdBanco->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_grdBanco, 1);

    // InitFields creates the field objects. Setting their labels and visibility, and binding
    // controls that look fields up by name, all need them.
    m_qryBanco.InitFields();
    m_qryBanco.FieldByName("ID").SetVisible(false);
    m_qryBanco.FieldByName("BANCO").SetDisplayLabel("Banco");
    m_qryBanco.FieldByName("NOME").SetDisplayLabel("Nome");
    // Each edit gets its field and the label that shows that field's caption.
    for (auto [edit, field, label] : {std::tuple {m_edtBanco, u"BANCO"_s, lblBanco}, {m_edtNome, u"NOME"_s, lblNome}}) {
        edit->SetDataSource(&m_dsBanco);
        edit->SetDataField(field);
        edit->SetCaptionLabel(label);
    }
    m_grdBanco->SetDataSource(&m_dsBanco);

    SetUseIDPrimaryKey(true);
    SetFields(u"BANCO;NOME"_s);
    SetOrderFields(u"\"BANCO\".\"BANCO\";\"BANCO\".\"NOME\""_s);
    // GetEvalClass returns a factory, so each evaluation can make a fresh BancoChecks.
    CMEVALUATE().GetEvalClass = [](TCmEvaluate&) -> TEvalClass {
        return [] { return std::make_unique<BancoChecks>(); };
    };
    // Set last, once the dataset, fields and controls are ready.
    SetActiveDataSource(&m_dsBanco);
    SetCaptions(u"Banco"_s, u"Bancos"_s, false);
    resize(640, 420);
}

// The edits and grid are children of the window, destroyed by the QWidget base after m_dsBanco and
// m_qryBanco. So they must drop their data source first.
TfrmCadBanco::~TfrmCadBanco()
{
    // The controls let go of the dataset before it goes.
    m_grdBanco->SetDataSource(nullptr);
    m_edtBanco->SetDataSource(nullptr);
    m_edtNome->SetDataSource(nullptr);
    SetActiveDataSource(nullptr);
    // Close only an open dataset.
    if (m_qryBanco.Active()) {
        m_qryBanco.Close();
    }
}

} // namespace tests
