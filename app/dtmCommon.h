#pragma once

#include "framework/data/CmDataSet.h"

#include <string>

class TClsDBDataModule;

// The customer table as every window of the family shows it: the lookup the windows choose a
// customer from, with the CNPJ or CPF shown through its mask.
class TdmCommon
{
public:
    explicit TdmCommon(TClsDBDataModule& module);
    TdmCommon(const TdmCommon&) = delete;
    TdmCommon& operator=(const TdmCommon&) = delete;

    TCmDataSet& CLIENTE_LKP() { return m_CLIENTE_LKP; }

    // The CNPJ_CPF text of a customer: its digits masked as a CPF (person, 1) or a CNPJ
    // (company, 2); any other kind shows what is stored.
    static std::string DisplayCnpjCpf(const std::string& stored, int tipoPessoa);
    // The text an edit starts from: the stored characters a CPF or CNPJ takes.
    static std::string EditCnpjCpf(const std::string& stored, int tipoPessoa);
    // Gives a dataset's CNPJ_CPF field the masked display (TIPOPESSOA read from the same row).
    static void ShowCnpjCpfMasked(TCmDataSet& dataSet);

private:
    TCmDataSet m_CLIENTE_LKP {"CLIENTE_LKP"};
};
