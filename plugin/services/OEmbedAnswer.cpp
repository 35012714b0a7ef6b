#include "OEmbedAnswer.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace pelmora
{

namespace
{
using Json = nlohmann::json;

/** Keeps the two fields as the parser's events go by and stops the parse at
    the first thing an answer may not hold. */
class AnswerReader final : public nlohmann::json_sax<Json>
{
public:
    OEmbedFields fields;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return false; }

    bool string(string_t& value) override
    {
        if (auto* field = std::exchange(pending, nullptr))
        {
            if (value.find('\0') == string_t::npos)
                *field = std::move(value);
            else
                field->reset();
        }
        return depth > 0;
    }

    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return depth > 0 && open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override
    {
        // Valid JSON, but in no real answer.
        if (name.empty())
            return false;
        if (depth == 1)
            pending = name == "title" ? &fields.title : name == "author_name" ? &fields.authorName : nullptr;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A value at the top level that is not an object ends the read: no answer.
    bool scalar()
    {
        if (auto* field = std::exchange(pending, nullptr))
            field->reset();
        return depth > 0;
    }

    bool open()
    {
        if (auto* field = std::exchange(pending, nullptr))
            field->reset();
        return ++depth <= kMaxOEmbedNesting;
    }

    bool close()
    {
        --depth;
        return true;
    }

    int depth = 0;
    // The field that the next value of the top-level object goes to, if any.
    std::optional<std::string>* pending = nullptr;
};
} // namespace

std::optional<OEmbedFields> readOEmbedAnswer(std::string_view body)
{
    AnswerReader reader;
    try
    {
        // Strict: one value, then the end. Errors come back as false through
        // parse_error; only running out of memory could throw.
        if (! Json::sax_parse(body.begin(), body.end(), &reader, Json::input_format_t::json, true, false))
            return std::nullopt;
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
    return std::move(reader.fields);
}

} // namespace pelmora
