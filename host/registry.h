// Class registry: factories of script-callable classes and the interface of their objects.
#pragma once

#include <utility>
#include <vector>

#include "host/iastring.h"
#include "host/unknown.h"

// A field of an input screen handed to a class's field check.
class IScreenField : public IIaUnknown {
public:
    virtual iastring value() const = 0;
    // Another value of the same screen row, "" when absent.
    virtual iastring rowValue(const iastring& name) const = 0;
    virtual void setErrorText(const iastring& text) = 0;
};

// A field with its screen row, as the host program and tests hand it to a field check.
class CScreenField final : public CIaCounted<IScreenField> {
public:
    CScreenField(iastring value, args_t row) : m_value(std::move(value)), m_row(std::move(row)) {}
    iastring value() const override { return m_value; }
    iastring rowValue(const iastring& name) const override {
        auto it = m_row.find(name);
        return it == m_row.end() ? iastring() : it->second;
    }
    void setErrorText(const iastring& text) override { m_error = text; }
    const iastring& errorText() const { return m_error; }

private:
    iastring m_value, m_error;
    args_t m_row;
};

class IModBase {
public:
    virtual ~IModBase() = default;
    virtual void checkField(CIaRef<IScreenField> field) { (void)field; }
    virtual void checkFieldOther(CIaRef<IScreenField> field) { (void)field; }
    virtual iastring callMemberFunction(const iastring& name, const args_t& args) = 0;
    virtual bool existMemberFunction(const iastring& name, const args_t& args) = 0;
    // Method names in dispatch order (host listing).
    virtual std::vector<const char*> memberFunctionNames() const = 0;
};

// Runs a class's field check on a value with its screen row: "" when the class accepts the
// value, else the text of the message that rejects it.
inline iastring checkFieldValue(IModBase& object, const iastring& value, const args_t& row) {
    CIaRef<CScreenField> field(new CScreenField(value, row));
    object.checkField(CIaRef<IScreenField>(field.get()));
    return field->errorText();
}

class IRegableClassFactory {
public:
    struct RegistryData {
        iastring name, author, version, comment, libName;
    };
    virtual ~IRegableClassFactory() = default;
    virtual iastring name() const = 0;
    virtual iastring author() const = 0;
    virtual iastring version() const = 0;
    virtual iastring comment() const = 0;
    virtual iastring libName() const = 0;
    virtual iastring print() const = 0;
    virtual IModBase* createInstance() = 0;
    virtual void destroyInstance() = 0;
    virtual void addRef() = 0;
    virtual void release() = 0;
    virtual long numberOfObjects() const = 0;
};

// Host base of the module's factories; registerClass announces it to the registry and
// the destructor withdraws it.
class CGenericRegableClassFactory : public IRegableClassFactory {
public:
    explicit CGenericRegableClassFactory(RegistryData data);
    ~CGenericRegableClassFactory() override;
    CGenericRegableClassFactory(const CGenericRegableClassFactory&) = delete;
    CGenericRegableClassFactory& operator=(const CGenericRegableClassFactory&) = delete;

    iastring name() const override { return m_data.name; }
    iastring author() const override { return m_data.author; }
    iastring version() const override { return m_data.version; }
    iastring comment() const override { return m_data.comment; }
    iastring libName() const override { return m_data.libName; }
    iastring print() const override;
    void addRef() override { ++m_refs; }
    void release() override { --m_refs; }
    long numberOfObjects() const override { return m_refs; }

    // Throws std::invalid_argument when the name is already registered.
    void registerClass();

private:
    RegistryData m_data;
    long m_refs = 0;
    bool m_registered = false;
};

class CClassRegistry {
public:
    static CClassRegistry& instance();
    void add(IRegableClassFactory* factory);
    void remove(IRegableClassFactory* factory);
    IRegableClassFactory* find(const iastring& name) const;
    // Registration order.
    const std::vector<IRegableClassFactory*>& all() const { return m_factories; }

private:
    std::vector<IRegableClassFactory*> m_factories;
};
