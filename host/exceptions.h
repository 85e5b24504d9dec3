// The framework's exception classes that cross the host/module boundary.
#pragma once

#include <exception>
#include <string>

#include "host/iastring.h"

class EQuillonException : public std::exception {
public:
    EQuillonException() : EQuillonException(u"EQuillonException: error text undefined") {}
    explicit EQuillonException(iastring text) : m_text(std::move(text)), m_narrow(quillon::toUtf8(m_text)) {}
    ~EQuillonException() override = default;
    virtual iastring getText() const { return m_text; }
    const char* what() const noexcept override { return m_narrow.c_str(); }

private:
    iastring m_text;
    std::string m_narrow;
};

// Key database: carries SQLite's own text.
class EKdException : public EQuillonException {
public:
    using EQuillonException::EQuillonException;
};

class EMessageLibFactory : public EQuillonException {
public:
    using EQuillonException::EQuillonException;
};

// System abstraction library: the errno and a text naming the call and the path.
class ESyException : public EQuillonException {
public:
    enum Kind { OS_ERROR = 1, NOT_FOUND = 2, INVALID_ARGUMENT = 3, NOT_SUPPORTED = 4 };
    ESyException(Kind kind, int error, iastring text) : EQuillonException(std::move(text)), m_kind(kind), m_error(error) {}
    Kind kind() const { return m_kind; }
    int error() const { return m_error; }

private:
    Kind m_kind;
    int m_error;
};
