#pragma once

#include "framework/data/CmTransaction.h"
#include "framework/data/SqlValue.h"
#include "framework/forms/CmForm.h"

#include <QByteArray>
#include <QImage>
#include <QString>

class QLabel;
class TClsDBDataModule;

// The logo printed on the NFS-e: kept in the company row 1000 as the chosen file's bytes and
// extension, stored the moment it is chosen or cleared.
class TfrmOpcoes : public TClsCustomDialog
{
    Q_OBJECT

public:
    explicit TfrmOpcoes(TClsDBDataModule& module, QWidget* owner = nullptr);
    const char* ClassName() const override { return "TfrmOpcoes"; }

    QLabel* imgLogo() const { return m_imgLogo; }
    QPushButton* bbtEscolher() const { return m_bbtEscolher; }
    QPushButton* bbtLimpar() const { return m_bbtLimpar; }

    // The image file formats the dialog accepts, by extension (".bmp", ".jpg", ".jpeg", ".gif").
    static bool AcceptedFile(const QString& path);
    // The stored bytes as a picture, decoded by their extension; null when there is none.
    static QImage Decode(const QByteArray& bytes, const QString& extension);

    // Reads row 1000 and shows its logo.
    void LoadLogo();
    // Shows and stores the file; a format not accepted is refused with a message.
    bool ChooseFile(const QString& path);
    // Stores an empty logo (creating row 1000 when missing) and clears the picture.
    void ClearLogo();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StoreLogo(const framework::SqlValue& bytes, const QString& extension);
    void ShowImage(const QImage& image);

    TClsDBDataModule& m_module;
    TCmTransaction m_transaction;
    QLabel* m_imgLogo;
    QPushButton* m_bbtEscolher;
    QPushButton* m_bbtLimpar;
};
