#pragma once

#include "framework/data/CmDataSet.h"
#include "framework/data/CmDataSource.h"
#include "framework/forms/CmForm.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class TCmDBGrid;

// The window "&Cadastrar" opens to register a record the user did not find; its dataset is the
// one the find window then moves to.
using RegistrationFormFactory = std::function<std::unique_ptr<TClsForm>(QWidget* owner)>;

// A modal window that lets the user choose a record of a dataset: it keeps the dataset's
// position and sort and gives them back, the chosen record after "&OK", the starting one after
// "&Fechar".
class TClsFindForm : public TClsForm
{
    Q_OBJECT

public:
    explicit TClsFindForm(QWidget* owner = nullptr);
    ~TClsFindForm() override;
    const char* ClassName() const override { return "TClsFindForm"; }

    // Opens the window of class `Form` over the dataset, offering the fields of `fieldList`
    // (";"-separated; a leading "@" offers every field but those), and answers whether the user
    // confirmed a record.
    template <class Form>
    static bool ShowFindDialog(QWidget* owner, TCmDataSet* dataSet, const std::string& fieldList,
                               const RegistrationFormFactory& registration, const QString& caption)
    {
        CheckDataSet(dataSet);
        Form form(owner);
        form.setWindowTitle(caption);
        form.Prepare(*dataSet, fieldList, registration);
        return form.ShowModal() == framework::mrOk;
    }

    // Binds the window to the dataset; what ShowFindDialog does before showing it.
    virtual void Prepare(TCmDataSet& dataSet, const std::string& fieldList,
                         const RegistrationFormFactory& registration = {});

    TCmDataSet* CallerDataSet() const { return m_callerDataSet; }
    TCmDBGrid* grdBrowse() const { return m_grdBrowse; }
    QPushButton* btOk() const { return m_btOk; }
    QPushButton* btCancel() const { return m_btCancel; }
    QPushButton* btCad() const { return m_btCad; }
    int StartID() const { return m_startID; }

    static void CheckDataSet(TCmDataSet* dataSet);

protected:
    QAbstractButton* CancelButton() const override;
    void keyPressEvent(QKeyEvent* event) override;
    // The dataset the grid browses (the caller's, or a private copy).
    virtual TCmDataSet* BrowsedDataSet() const { return m_callerDataSet; }
    virtual void Confirm();
    void Abandon();
    void Register();
    void GridDoubleClicked();
    // Whether `field` is offered by the field list (every field without one).
    bool Offered(const std::string& field) const;
    bool HasFieldList() const { return !m_fieldNames.empty(); }

    QVBoxLayout* BrowseLayout() const { return m_browseLayout; }
    QVBoxLayout* ButtonLayout() const { return m_buttonLayout; }
    TCmDataSource& Source() { return m_source; }
    QTimer* CmTimer() const { return m_timer; }

private:
    TCmDataSet* m_callerDataSet = nullptr;
    std::string m_savedSort;
    int m_startID = -1;
    std::vector<std::string> m_fieldNames;
    bool m_inverse = false;
    RegistrationFormFactory m_registration;
    TCmDataSource m_source;
    TCmDBGrid* m_grdBrowse;
    QPushButton* m_btOk;
    QPushButton* m_btCancel;
    QPushButton* m_btCad;
    QTimer* m_timer;
    QVBoxLayout* m_browseLayout;
    QVBoxLayout* m_buttonLayout;
};

namespace framework {

// Makes the lookups' locate and the data windows' search open these windows.
void InstallFindWindows();

} // namespace framework
