/*
 * Routes the destruction of the thread-bound bases to their schedule's thread through one helper.
 * A call made elsewhere is pushed as a hop that calls the same virtual method again; on arrival
 * IsOnThread is true and the object is deleted.
 */
#include "runtime/sdk/av_thread_object.h"

#include "runtime/sdk/ac_closure.h"

namespace korvane::av {

namespace {

// Runs remove now on the owning thread of schedule S, or pushes a hop named name that calls again there.
template <class S, class Object, class Again, class Remove>
void DeleteOnOwnThread(Object* object, const char* name, Again again, Remove remove) {
    AVScopePtr<S> schedule;
    if (!S::GetInstance(schedule)) return;
    if (schedule->IsOnThread()) {
        remove();
        return;
    }
    // The register compares AVMultiThreadObjectBase pointers. The conversion yields the address
    // the object's constructor registered, which need not equal the object's own address, since
    // the reference-counted bases inherit AVObject first.
    AVMultiThreadObjectBase* key = object;
    schedule->PushTask(key, object->BindClosure(MakeClosure(name, again)));
}

}  // namespace

void AVMainThreadObject::Destroy() {
    DeleteOnOwnThread<AVMainThreadTaskSchedule>(
        this, "tag_ac_AVMainThreadObjectDestroy", [this] { Destroy(); }, [this] { delete this; });
}

void AVMainThreadObjectRefCount::DeleteObject() {
    DeleteOnOwnThread<AVMainThreadTaskSchedule>(
        this, "tag_ac_AVMainThreadObjectRefCountDeleteObject", [this] { DeleteObject(); },
        [this] { delete this; });
}

void AVWorkerThreadObject::Destroy() {
    DeleteOnOwnThread<AVWorkerThreadTaskSchedule>(
        this, "tag_ac_AVWorkerThreadObjectDestroy", [this] { Destroy(); }, [this] { delete this; });
}

void AVWorkerThreadObjectRefCount::DeleteObject() {
    DeleteOnOwnThread<AVWorkerThreadTaskSchedule>(
        this, "tag_ac_AVWorkerThreadObjectRefCountDeleteObject", [this] { DeleteObject(); },
        [this] { delete this; });
}

}  // namespace korvane::av
