/*
 * Keeps one reply buffer per slot for successive requests: the first acquire creates it, a busy
 * flag gives it to one holder, and each successful acquire needs a release.
 */
#include "symbolsvc/JsonReplyText.h"
#include <new>

CJsonReplyText* AcquireJsonReplyText(std::atomic<CJsonReplyText*>& slot)
{
    CJsonReplyText* t = slot.load(std::memory_order_acquire);
    if (!t) {
        auto* made = new (std::nothrow) CJsonReplyText;
        if (!made) return nullptr;
        if (slot.compare_exchange_strong(t, made, std::memory_order_acq_rel))
            t = made;
        else
            delete made;  // another request made one first: t is that one
    }
    if (t->busy.exchange(true, std::memory_order_acquire)) return nullptr;
    t->text.Clear();
    return t;
}

void ReleaseJsonReplyText(CJsonReplyText* t)
{
    if (!t) return;
    if (t->text.GetSize() > kJsonKeptReply) {
        t->text.Clear();
        // Clear keeps the capacity, so only this call gives the memory back.
        t->text.ShrinkToFit();
    }
    t->busy.store(false, std::memory_order_release);
}

void DeleteJsonReplyText(CJsonReplyText* t)
{
    delete t;
}
