/*
 * Keeps one failure record per thread. FailExchange overwrites it and returns false,
 * ClearExchangeFailure resets it, and LastExchangeFailure returns a reference that later calls on
 * the same thread change.
 */
#include "ExchangeFailureUnit.h"

namespace {
thread_local TExchangeFailure ThreadFailure;
}

bool FailExchange(TExchangeFailureKind aKind, const std::string& aText)
{
    ThreadFailure.Kind = aKind;
    ThreadFailure.Text = aText;
    return false;
}

void ClearExchangeFailure()
{
    ThreadFailure = TExchangeFailure{};
}

const TExchangeFailure& LastExchangeFailure()
{
    return ThreadFailure;
}

const char* ExchangeFailureKindName(TExchangeFailureKind aKind)
{
    switch (aKind) {
    case TExchangeFailureKind::None: return "none";
    case TExchangeFailureKind::NotFound: return "not found";
    case TExchangeFailureKind::LockTimeout: return "lock time-out";
    case TExchangeFailureKind::NoAnswer: return "no answer";
    case TExchangeFailureKind::BadAnswer: return "bad answer";
    case TExchangeFailureKind::Refused: return "refused";
    case TExchangeFailureKind::Gone: return "gone";
    case TExchangeFailureKind::TooLarge: return "too large";
    }
    // Reached only for a value outside the listed kinds, such as an integer cast to the enum.
    return "unknown";
}
