// The client's handle on one pooled browser message record. Always held by shared pointer (use
// Create, whose control block is pooled too); the last holder's release hands the record back.
#pragma once

#include <memory>
#include <string_view>

#include "cefkit/CefKit.h"

class ZRMessageRef {
public:
    // Deep copy of an incoming record: name (cut to 249 characters), data (null reads as ""),
    // type, number1, number2.
    explicit ZRMessageRef(const CefKit_Message* incoming);
    ZRMessageRef(int type, std::string_view name, std::string_view data, int number1 = 0,
                 int number2 = 0);
    ~ZRMessageRef();
    ZRMessageRef(const ZRMessageRef&) = delete;
    ZRMessageRef& operator=(const ZRMessageRef&) = delete;

    static std::shared_ptr<ZRMessageRef> Create(const CefKit_Message* incoming);
    static std::shared_ptr<ZRMessageRef> Create(int type, std::string_view name,
                                                std::string_view data, int number1 = 0,
                                                int number2 = 0);

    int GetType() const { return m_record ? m_record->type : 0; }
    const char* GetName() const { return m_record ? m_record->name : ""; }
    const char* GetData() const { return m_record && m_record->data ? m_record->data : ""; }
    int GetNumber1() const { return m_record ? m_record->number1 : 0; }
    int GetNumber2() const { return m_record ? m_record->number2 : 0; }

    int GetCapacity() const { return m_capacity; }
    // Valid while this reference lives.
    const CefKit_Message* GetRecord() const { return m_record; }

    static constexpr size_t kMaxNameLength = CEFKIT_MESSAGE_NAME_SIZE - 1;

private:
    void Fill(int type, std::string_view name, std::string_view data, int number1, int number2);

    int m_capacity = 0;
    CefKit_Message* m_record = nullptr;
};
