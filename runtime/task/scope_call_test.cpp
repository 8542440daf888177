/*
 * Tests bound calls on their own and as the product of CAsynCall. The first group checks results,
 * refusal by an invalid token and the reference counts of copies. The second binds a closure to a
 * receiver and compares a one-time hop with a repeating binding, both while the receiver lives and
 * after it is gone. Closures count their destructions in an int of the test, which shows when each
 * one is freed.
 */
#include "runtime/task/scope_call.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/task/asyn_call.h"
#include "runtime/task/ref_count.h"

namespace {

using korvane::av::CAsynCall;
using korvane::av::CRefCount;
using korvane::av::CRefCountSafe;
using korvane::av::CScopeCall;
using korvane::av::tag_ac_base;

// A token whose validity the test can switch off while the object itself stays alive.
class Token : public CRefCountSafe {
public:
    bool valid = true;
    bool IsValid() override { return valid; }
};

struct Target {
    int calls = 0;
    CRefCount* last_arg = nullptr;
    int Op(CRefCount* arg) {
        ++calls;
        last_arg = arg;
        // The first call returns 42 and the second 43, so a result also tells how often the
        // operation ran.
        return 41 + calls;
    }
};

struct Virtual : CRefCount {
    virtual int Op(CRefCount*) { return 1; }
};
struct Derived : Virtual {
    int Op(CRefCount*) override { return 2; }
};

TEST(CScopeCall, RunsTheOperationAndStoresTheResult) {
    auto* token = new Token;
    auto* arg = new CRefCountSafe;
    Target target;
    int result = 0;
    CScopeCall call(token, &target, &Target::Op, arg, &result);
    EXPECT_EQ(call(), 42);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(target.last_arg, arg);

    // A virtual member is called through the object's own override.
    Derived derived;
    // The cast gives both arguments the class Virtual, as the template deduces one T from target
    // and operation. Derived lives on the stack: its count goes from 1 to 2 and back to 1, so
    // Release never deletes it.
    CScopeCall virtual_call(&derived, static_cast<Virtual*>(&derived), &Virtual::Op, nullptr);
    EXPECT_EQ(virtual_call(), 2);
    // Drops only the creator's reference; the bound call still holds its own until the end of the
    // test.
    token->Release();
    arg->Release();
}

TEST(CScopeCall, InvalidTokenReturns9AndLeavesTheResultSlot) {
    auto* token = new Token;
    token->valid = false;
    Target target;
    int result = -7;
    CScopeCall call(token, &target, &Target::Op, nullptr, &result);
    EXPECT_EQ(call(), CScopeCall::kTargetInvalid);
    EXPECT_EQ(result, -7);
    EXPECT_EQ(target.calls, 0);
    // A default-constructed call has no token and is refused in the same way.
    EXPECT_EQ(CScopeCall()(), CScopeCall::kTargetInvalid);
    token->Release();
}

TEST(CScopeCall, CopiesShareReferencesAndGiveThemBack) {
    auto* token = new Token;
    auto* arg = new CRefCountSafe;
    Target target;
    {
        CScopeCall call(token, &target, &Target::Op, arg);
        EXPECT_EQ(token->GetRefCount(), 2);
        {
            CScopeCall a(call);
            CScopeCall b;
            b = a;
            // Assigning over a bound call must give back what it held: the creator, call, a and b
            // make 4, where a leaked reference would make 5.
            b = call;
            EXPECT_EQ(token->GetRefCount(), 4);
            EXPECT_EQ(arg->GetRefCount(), 4);
        }
        EXPECT_EQ(token->GetRefCount(), 2);
    }
    EXPECT_EQ(token->GetRefCount(), 1);
    EXPECT_EQ(arg->GetRefCount(), 1);
    token->Release();
    arg->Release();
}

struct Receiver : CAsynCall {
    int hits = 0;
};

// A closure for Receiver::hits; counts its destructions.
struct tag_ac_ReceiverHit : tag_ac_base {
    tag_ac_ReceiverHit(Receiver* target, int* destroyed)
        : tag_ac_base("Hit", &Hit_hidden), target(target), destroyed(destroyed) {}
    ~tag_ac_ReceiverHit() override { ++*destroyed; }
    static void Hit_hidden(tag_ac_base* closure) {
        ++static_cast<tag_ac_ReceiverHit*>(closure)->target->hits;
    }
    Receiver* target;
    int* destroyed;
};

TEST(CAsynCall, HopReachesALiveTargetAndFreesItsClosure) {
    Receiver receiver;
    int destroyed = 0;
    CScopeCall call = receiver.BindClosure(std::make_unique<tag_ac_ReceiverHit>(&receiver, &destroyed));
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(receiver.hits, 1);
    EXPECT_EQ(destroyed, 1);
    // A second run of the same call finds no closure and does nothing.
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(receiver.hits, 1);
}

TEST(CAsynCall, ARepeatingBindingRunsEveryTimeUntilItsObjectIsGone) {
    int destroyed = 0;
    CScopeCall call;
    {
        Receiver receiver;
        // The assignment replaces an empty call, and the binding then outlives the receiver
        // declared in this inner scope.
        call = receiver.BindRepeating(std::make_unique<tag_ac_ReceiverHit>(&receiver, &destroyed));
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(receiver.hits, 2) << "unlike a hop, it runs again";
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(call(), CScopeCall::kTargetInvalid) << "its object is gone: a periodic entry ends";
    // Overwriting the call drops its references, and the closure is freed with them.
    call = CScopeCall();
    EXPECT_EQ(destroyed, 1);
}

TEST(CAsynCall, HopToADestroyedTargetOnlyFreesTheClosure) {
    int destroyed = 0;
    CScopeCall call;
    int hits_seen = -1;
    {
        auto receiver = std::make_unique<Receiver>();
        call = receiver->BindClosure(std::make_unique<tag_ac_ReceiverHit>(receiver.get(), &destroyed));
        hits_seen = receiver->hits;
    }
    EXPECT_EQ(hits_seen, 0);
    // A hop to a dead target still returns 0, unlike the repeating binding, which reports
    // kTargetInvalid.
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(CAsynCall, DiscardedHopStillFreesItsClosure) {
    int destroyed = 0;
    {
        Receiver receiver;
        // The call is never run; leaving the scope destroys it before the receiver, and that alone
        // must free the closure.
        CScopeCall call = receiver.BindClosure(std::make_unique<tag_ac_ReceiverHit>(&receiver, &destroyed));
    }
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
