/*
 * Moves a group of datasets onto one shared transaction, m_Transaction, and back. AddDataSets
 * records each dataset with the transaction it had then; OpenAll reopens every one under the
 * shared transaction, and CloseAll hands each its recorded transaction again. Controls stay
 * disabled through either pass and are re-enabled by a scope guard even when a step raises.
 */
#include "framework/data/CmControllerDataSets.h"

#include "framework/data/CmDataSet.h"
#include "platform/ScopeGuard.h"

// Null entries are skipped; the transaction noted here is what CloseAll restores, so datasets must
// be added before OpenAll moves them.
void TCmControllerDataSets::AddDataSets(const std::vector<TCmDataSet*>& dataSets)
{
    for (TCmDataSet* dataSet : dataSets) {
        if (dataSet) {
            m_entries.push_back({dataSet, dataSet->Transaction()});
        }
    }
}

void TCmControllerDataSets::DisableControls()
{
    for (const Entry& entry : m_entries) {
        entry.DataSet->DisableControls();
    }
}

void TCmControllerDataSets::EnableControls()
{
    for (const Entry& entry : m_entries) {
        entry.DataSet->EnableControls();
    }
}

void TCmControllerDataSets::OpenAll()
{
    DisableControls();
    const platform::ScopeExit enable([this] { EnableControls(); });
    for (const Entry& entry : m_entries) {
        // An open dataset is closed first, since its transaction is changed here.
        if (entry.DataSet->Active()) {
            entry.DataSet->Close();
        }
        entry.DataSet->SetTransaction(m_Transaction);
        entry.DataSet->OpenShared();
    }
}

void TCmControllerDataSets::CloseAll()
{
    DisableControls();
    const platform::ScopeExit enable([this] { EnableControls(); });
    for (const Entry& entry : m_entries) {
        // After CloseShared, a dataset still active is reopened under its own transaction; an
        // inactive one only gets that transaction back.
        entry.DataSet->CloseShared();
        if (entry.DataSet->Active()) {
            entry.DataSet->Close();
            entry.DataSet->SetTransaction(entry.Transaction);
            entry.DataSet->Open();
        } else {
            entry.DataSet->SetTransaction(entry.Transaction);
        }
    }
}
