#pragma once
// The three places a record is read from, behind one interface:
//
//   TextSource          JSON text through the pull reader (failures carry
//                       " at line {} column {}");
//   TreeSource<Value>   a parsed Value (no positions, keys in byte order, no
//                       duplicates);
//   TreeSource<Content> a buffered copy (no positions of its own, every member
//                       in source order).
//
// Codecs call, for the next value: peek(kind), then exactly one of null(),
// boolean(), number(), string(), seq_begin()/seq_next()..., map_begin()/
// map_next_key()/map_value()..., skip(), value(), buffered(), or one of the
// failures. Every call returns false once the read has failed; the first
// failure text is kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/value.hpp"

namespace pq::json {

template <class Node>
class TreeSource;

class TextSource {
 public:
  static constexpr bool kText = true;
  explicit TextSource(Reader& r) : r_(r) {}

  PQ_JSON_HOT bool peek(Kind& k) { return r_.peek(k); }
  bool null() { return r_.read_null(); }
  bool boolean(bool& b) { return r_.read_bool(b); }
  bool number(Number& n) { return r_.read_number(n); }
  // After peek named a number: a plain whole number up to MAX taken whole
  // (see Reader::take_plain_whole).
  PQ_JSON_HOT bool plain_whole(std::uint64_t max, std::uint64_t& out) { return r_.take_plain_whole(max, out); }
  bool string(std::string_view& s) { return r_.read_string(s); }
  // string() right after peek named a string.
  bool peeked_string(std::string_view& s) { return r_.read_peeked_string(s); }
  // After peek named a string: a plain hyphenated UUID taken whole (see
  // Reader::take_hyphenated_uuid).
  bool hyphenated_uuid(Uuid& out) { return r_.take_hyphenated_uuid(out); }

  bool seq_begin() { return r_.begin_array(); }
  bool seq_next(bool& has, bool first) { return r_.next_element(has, first); }
  // Where the reader stands, the text's size and the containers open around
  // it (a list's reader sizes its storage from them).
  std::size_t offset() const { return r_.offset(); }
  std::size_t text_size() const { return r_.size(); }
  int depth() const { return r_.depth(); }
  // After the expected elements of a record's array form.
  bool seq_end_exact(std::size_t /*read*/) { return r_.end_array_exactly(); }

  bool map_begin() { return r_.begin_object(); }
  bool map_next_key(bool& has, std::string_view& key, bool first) { return r_.next_key(has, first, key); }
  bool map_value() { return r_.colon(); }
  // Whether the next key is KEY standing plainly with its colon: then both
  // are taken (see Reader::next_member_is).
  bool member_is(bool first, std::string_view key) { return r_.next_member_is(first, key); }
  // Whether PIECE (a declared key with its separator and colon) stands right
  // here: then it is taken (see Reader::take_exact).
  template <std::size_t N>
  PQ_JSON_HOT bool take_exact(const char* piece) {
    return r_.take_exact<N>(piece);
  }
  // After the one member of a variant-name object.
  bool map_end_single() { return r_.end_object_exactly(); }

  bool skip() { return r_.skip_value(); }
  bool value(Value& out) { return r_.read_value(out); }
  bool content(Content& out) { return r_.read_content(out); }

  // Where the reading stands, to read the same text again from there, its
  // failures since forgotten.
  struct Mark {
    Reader::Mark reader;
    bool type_fault = false;
  };
  Mark mark() const { return {r_.mark(), type_fault_}; }
  void rewind(const Mark& mark) {
    r_.rewind(mark.reader);
    type_fault_ = mark.type_fault;
  }

  // Reads the next value whole into a buffered copy and hands it to
  // f(const Content&, std::string& error). A failure there gets the position
  // where the value ended, unless the value is the whole document.
  template <class F>
  bool buffered(F&& f) {
    const int depth = r_.depth();
    Content c;
    if (!r_.read_content(c)) return false;
    std::string error;
    if (f(static_cast<const Content&>(c), error)) return true;
    return depth > 0 ? r_.fail(error) : r_.fail_plain(std::move(error));
  }

  // "invalid type: {found}, expected {expecting}" for the next value.
  bool invalid_type(std::string_view expecting);
  // True once invalid_type failed on a value it could read: a fault of the
  // data's type, not of the text's grammar.
  bool type_fault() const { return type_fault_; }
  bool fail(std::string_view msg) { return r_.fail(msg); }
  // A unit enum met a value that is neither a string nor an object.
  bool enum_kind_error() { return r_.fail_peeked("expected value"); }

  bool ok() const { return r_.ok(); }
  const std::string& error() const { return r_.error(); }
  std::string take_error() { return r_.take_error(); }

 private:
  Reader& r_;
  bool type_fault_ = false;
};

template <class Node>
class TreeSource {
 public:
  static constexpr bool kText = false;
  static constexpr bool kBuffered = std::is_same_v<Node, Content>;
  explicit TreeSource(const Node& root) : cur_(&root) {}

  bool peek(Kind& k) {
    k = kind_of(*cur_);
    return true;
  }
  bool null() { return true; }
  bool boolean(bool& b) {
    if constexpr (kBuffered) {
      b = cur_->b;
    } else {
      b = cur_->as_bool();
    }
    return true;
  }
  bool number(Number& n) {
    if constexpr (kBuffered) {
      n = cur_->number;
    } else {
      n = cur_->as_number();
    }
    return true;
  }
  bool string(std::string_view& s) {
    if constexpr (kBuffered) {
      s = cur_->text;
    } else {
      s = cur_->as_string();
    }
    return true;
  }

  bool seq_begin() {
    stack_.push_back(Frame{cur_, 0, {}});
    return true;
  }
  bool seq_next(bool& has, bool /*first*/) {
    Frame& f = stack_.back();
    const auto& items = items_of(*f.node);
    if (f.index < items.size()) {
      cur_ = &items[f.index++];
      has = true;
    } else {
      stack_.pop_back();
      has = false;
    }
    return true;
  }
  // Elements of the array just begun.
  std::size_t seq_size() const { return items_of(*stack_.back().node).size(); }
  bool seq_end_exact(std::size_t read) {
    Frame f = stack_.back();
    stack_.pop_back();
    const std::size_t len = items_of(*f.node).size();
    if (f.index == len) return true;
    if constexpr (kBuffered) {
      return fail("invalid length " + std::to_string(len) + ", expected " + std::to_string(read) +
                  (read == 1 ? " element in sequence" : " elements in sequence"));
    } else {
      return fail("invalid length " + std::to_string(len) + ", expected fewer elements in array");
    }
  }

  bool map_begin() {
    Frame f{cur_, 0, {}};
    if constexpr (!kBuffered) f.it = cur_->as_object().begin();
    stack_.push_back(f);
    return true;
  }
  bool map_next_key(bool& has, std::string_view& key, bool /*first*/) {
    Frame& f = stack_.back();
    if constexpr (kBuffered) {
      const auto& m = f.node->members;
      if (f.index < m.size()) {
        key = m[f.index].first;
        pending_ = &m[f.index].second;
        ++f.index;
        has = true;
        return true;
      }
    } else {
      if (f.it != f.node->as_object().end()) {
        key = f.it->first;
        pending_ = &f.it->second;
        ++f.it;
        has = true;
        return true;
      }
    }
    stack_.pop_back();
    has = false;
    return true;
  }
  bool map_value() {
    cur_ = pending_;
    return true;
  }
  // Members of the object that is the next value.
  std::size_t map_size() const {
    if constexpr (kBuffered) {
      return cur_->members.size();
    } else {
      return cur_->as_object().size();
    }
  }

  bool skip() { return true; }
  bool value(Value& out) {
    if constexpr (kBuffered) {
      out = to_value(*cur_);
    } else {
      out = *cur_;
    }
    return true;
  }

  template <class F>
  bool buffered(F&& f) {
    std::string error;
    bool ok;
    if constexpr (kBuffered) {
      ok = f(*cur_, error);
    } else {
      const Content c = to_content(*cur_);
      ok = f(c, error);
    }
    return ok ? true : fail(std::move(error));
  }

  bool invalid_type(std::string_view expecting) {
    std::string msg = "invalid type: " + describe(*cur_) + ", expected ";
    msg += expecting;
    return fail(std::move(msg));
  }
  bool fail(std::string_view msg) {
    if (error_.empty()) error_.assign(msg);
    return false;
  }
  bool enum_kind_error() { return invalid_type("string or map"); }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::string take_error() { return std::move(error_); }

 private:
  static Kind kind_of(const Node& n) {
    if constexpr (kBuffered) {
      return n.kind;
    } else {
      return n.kind();
    }
  }
  static const auto& items_of(const Node& n) {
    if constexpr (kBuffered) {
      return n.items;
    } else {
      return n.as_array();
    }
  }

  struct Frame {
    const Node* node;
    std::size_t index;
    Object::const_iterator it;
  };
  const Node* cur_;
  const Node* pending_ = nullptr;
  std::vector<Frame> stack_;
  std::string error_;
};

using ValueSource = TreeSource<Value>;
using ContentSource = TreeSource<Content>;

}  // namespace pq::json
