#pragma once
// Class descriptors: how the application learns a plug-in class (names,
// category, ids, whether users can create it) and creates its instances; the
// descriptor also builds an object's automatic parameter blocks and opens and
// closes their automatic rollouts.

#include <vector>

#include "platform/max/ParamBlock2.h"

class IObjParam;
class IParamMap2;
class FPInterface;

class ClassDesc {
public:
    virtual ~ClassDesc() = default;
    virtual int IsPublic() = 0;
    virtual void* Create(BOOL loading = FALSE) = 0;
    virtual const MCHAR* ClassName() = 0;
    virtual const MCHAR* NonLocalizedClassName() = 0;
    virtual SClass_ID SuperClassID() = 0;
    virtual Class_ID ClassID() = 0;
    virtual const MCHAR* Category() = 0;
    virtual const MCHAR* InternalName() { return nullptr; }
    virtual HINSTANCE HInstance() { return nullptr; }
};

class ClassDesc2 : public ClassDesc {
public:
    void AddParamBlockDesc(ParamBlockDesc2* desc);
    int NumParamBlockDescs() const { return static_cast<int>(descs_.size()); }
    ParamBlockDesc2* GetParamBlockDesc(int i) {
        return i >= 0 && i < NumParamBlockDescs() ? descs_[i] : nullptr;
    }
    ParamBlockDesc2* GetParamBlockDescByID(BlockID id);
    // Builds every automatic block of `owner` and points the owner's
    // reference of that block at it.
    void MakeAutoParamBlocks(ReferenceMaker* owner);
    // Opens the automatic rollouts of `obj`'s blocks.
    virtual void BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* prev);
    virtual void EndEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* next);
    // Refreshes the control of `id` (-1: all) in the open rollout of `desc`
    // (nullptr: every open rollout of this class).
    void InvalidateUI(ParamBlockDesc2* desc = nullptr, ParamID id = -1);
    IParamMap2* GetParamMap(ParamBlockDesc2* desc, MapID map = 0);
    int NumParamMaps() const { return static_cast<int>(maps_.size()); }

private:
    std::vector<ParamBlockDesc2*> descs_;
    std::vector<IParamMap2*> maps_;
};

// The application's list of known classes (the host fills it from each
// plug-in's LibClassDesc).
class ClassDirectory {
public:
    static ClassDirectory& Get();
    void Add(ClassDesc* desc);
    void RemoveModule(HINSTANCE module);
    void Clear();
    ClassDesc* Find(SClass_ID sclass, const Class_ID& id) const;
    ClassDesc* FindByName(const std::wstring& className) const;
    int Count() const { return static_cast<int>(classes_.size()); }
    ClassDesc* At(int i) const { return classes_[i]; }

private:
    std::vector<ClassDesc*> classes_;
};
