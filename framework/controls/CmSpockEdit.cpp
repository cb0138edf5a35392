/*
 * Binds a line edit to a field, guarded by two flags. m_loading makes TextEdited ignore calls
 * during a reload, and m_dirty marks typed text not yet written. Unmasked text fields are written
 * per keystroke; other fields are written when focus leaves. A failed write turns the text red and
 * keeps it. Leaving a key field queues the window's key check, and lookup edits find the key in
 * another dataset to fill a result label.
 */
#include "framework/controls/CmSpockEdit.h"

#include "framework/controls/LocateHook.h"
#include "framework/data/CmDataSource.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>

using namespace Qt::StringLiterals;

namespace {

bool IsDate(const TField& field)
{
    return field.DataType() == TFieldType::ftDate;
}

} // namespace

TCmSpockEdit::TCmSpockEdit(QWidget* parent)
    : QLineEdit(parent)
    , m_link([this] {
        // What the user is typing survives notifications of the record it is being typed into.
        if (m_dirty && m_link.Editing()) {
            return;
        }
        Reload();
    })
{
    connect(this, &QLineEdit::textEdited, this, &TCmSpockEdit::TextEdited);
    setReadOnly(true);
}

TCmSpockEdit::~TCmSpockEdit() = default;

void TCmSpockEdit::SetCaptionLabel(QLabel* label)
{
    m_captionLabel = label;
    if (label) {
        label->setBuddy(this);
    }
    Reload();
}

void TCmSpockEdit::SetEditMask(const QString& mask)
{
    // The ";_" suffix sets underscore as the blank character, so "000.000.000-00" becomes
    // "000.000.000-00;_".
    setInputMask(mask.isEmpty() ? QString() : mask + u";_"_s);
}

bool TCmSpockEdit::TextIsEmpty() const
{
    if (inputMask().isEmpty()) {
        return text().isEmpty();
    }
    // A mask leaves its literals in an empty text ("..-" of a CPF).
    for (const QChar c : text()) {
        if (c.isLetterOrNumber()) {
            return false;
        }
    }
    return true;
}

void TCmSpockEdit::Reload()
{
    m_loading = true;
    TField* field = Field();
    // Date fields get a two, two and four digit mask unless a mask was already set.
    if (field && inputMask().isEmpty() && IsDate(*field)) {
        setInputMask(u"00/00/0000;_"_s);
    }
    if (field && field->IsNumeric()) {
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (m_captionLabel && field) {
        m_captionLabel->setText(QString::fromStdString(field->DisplayLabel()));
    }
    if (!field || !m_link.Active() || m_link.DataSet()->IsEmpty()) {
        clear();
    } else {
        // While focused, the raw AsString value is shown for editing; without focus, the field's
        // formatted DisplayText is shown.
        setText(QString::fromStdString(hasFocus() ? field->AsString() : field->DisplayText()));
    }
    setReadOnly(!field || !m_link.Active() || field->ReadOnly());
    m_dirty = false;
    m_loading = false;
    ShowLookupResult();
}

void TCmSpockEdit::TextEdited()
{
    if (m_loading) {
        return;
    }
    // Marked first: putting the record into edit notifies the controls, and the text being typed
    // must survive that.
    m_dirty = true;
    if (!m_link.Edit()) {
        Reload();
        return;
    }
    // Text goes into the record as it is typed, so checks that read the record see it; other
    // kinds wait until the value is complete.
    if (const TField* field = Field(); field && field->IsText() && inputMask().isEmpty()) {
        UpdateRecord();
    }
}

void TCmSpockEdit::UpdateRecord()
{
    if (!m_dirty) {
        return;
    }
    // Outside edit mode the typed text is dropped here, and the next reload shows the field again.
    if (!m_link.Editing()) {
        m_dirty = false;
        return;
    }
    // An empty text, or a mask holding only literals, goes as an empty string, which Write turns
    // into a null field.
    m_link.Write(TextIsEmpty() ? QString() : text());
    m_dirty = false;
    // Clears the red colour that a failed write left behind.
    setStyleSheet(QString());
}

void TCmSpockEdit::Paint(bool focused)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Base, focused ? m_FocusColor : QApplication::palette(this).color(QPalette::Base));
    setPalette(colours);
}

void TCmSpockEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    Paint(true);
    // Typed text kept after a failed write is not replaced by the field's value.
    if (!m_dirty) {
        Reload();
    }
}

void TCmSpockEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    Paint(false);
    try {
        UpdateRecord();
    } catch (const std::exception&) {
        // The value stays typed and marked; the window's save writes it again and reports why
        // it is refused.
        setStyleSheet(u"color: red"_s);
        return;
    }
    if (!m_dirty) {
        Reload();
    }
    // Focus lost to a popup, such as a menu, does not count as leaving the field.
    if (!m_KeyField || event->reason() == Qt::PopupFocusReason) {
        return;
    }
    framework::KeyFieldChecker* checker = framework::KeyFieldCheckerOf(this);
    if (!checker) {
        return;
    }
    // The check may ask questions and move the focus: it runs once the focus change is over.
    QPointer<QWidget> entered = QApplication::focusWidget();
    // QPointers let the queued call skip an edit destroyed meanwhile. The entered widget may have
    // become null by then and is passed as such.
    QPointer<TCmSpockEdit> self = this;
    const bool saveEarly = m_SaveEarly;
    QMetaObject::invokeMethod(
        this,
        [self, entered, checker, saveEarly] {
            if (self) {
                checker->CheckKeyField(self, entered, saveEarly);
            }
        },
        Qt::QueuedConnection);
}

void TCmSpockEdit::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & Qt::ControlModifier) && m_EditKind == TEditKind::ekLookup) {
        Search();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool TCmSpockEdit::Search()
{
    const framework::LocateFunction& locate = framework::LocateHook();
    // Without a registered locate function, a lookup dataset or a key field, nothing is searched
    // and false is returned.
    if (!locate || !m_LookUpDataSet || m_LookUpKeyField.isEmpty()) {
        return false;
    }
    // After a successful locate, the key is read from the lookup dataset's current record.
    if (!locate(window(), *m_LookUpDataSet, m_LookUpShowFields.toStdString(), m_LookUpCaption.toStdString())) {
        return false;
    }
    const TField* key = m_LookUpDataSet->FindField(m_LookUpKeyField.toStdString());
    if (!key || !m_link.Edit()) {
        return false;
    }
    setText(QString::fromStdString(key->AsString()));
    // Marked dirty so UpdateRecord writes the key now instead of waiting for focus to leave.
    m_dirty = true;
    UpdateRecord();
    ShowLookupResult();
    return true;
}

void TCmSpockEdit::ShowLookupResult()
{
    if (m_EditKind != TEditKind::ekLookup || !m_resultLabel) {
        return;
    }
    QString result;
    // The key is matched case-insensitively. No match, an inactive dataset or an empty text leaves
    // the label empty.
    if (m_LookUpDataSet && m_LookUpDataSet->Active() && !TextIsEmpty() &&
        m_LookUpDataSet->Locate(m_LookUpKeyField.toStdString(), {framework::SqlValue::Text(text().toStdString())},
                                static_cast<TLocateOptions>(TLocateOption::loCaseInsensitive))) {
        if (const TField* shown = m_LookUpDataSet->FindField(m_LookUpResultField.toStdString())) {
            result = QString::fromStdString(shown->DisplayText());
        }
    }
    m_resultLabel->setText(result);
}
