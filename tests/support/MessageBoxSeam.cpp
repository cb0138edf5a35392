// Linked into the test programs whose code shows message boxes: an answer a test queued and no
// box took means the test did not go where it meant to, so it fails; and whatever a test left
// queued or recorded never reaches the next one.

#include "framework/forms/MessageBox.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

const bool s_registered = [] {
    tests::AtEachTestEnd([] {
        const size_t pending = framework::MessageBox::PendingAnswers();
        if (pending > 0) {
            ADD_FAILURE() << pending << " resposta(s) de caixa de mensagem preparadas e nunca usadas.";
        }
        framework::MessageBox::ClearAnswers();
        framework::MessageBox::TakeShownTexts();
    });
    return true;
}();

} // namespace
