#pragma once
// The way tests reach the uploader's own settings and its single page steps, which the program
// itself only runs through publish(). Header-only: the test program links zentrel_uploader.
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "uploader/studio_uploader.h"

namespace zentrel::testing {

class StudioUploaderTestPeer {
 public:
  explicit StudioUploaderTestPeer(uploader::StudioUploader& up) : up_(up) {}

  shell::UploaderSettings& settings() { return up_.settings; }
  bool draft() const { return up_.draft; }

  boost::asio::awaitable<void> shot(cdp::Page page, std::string label) {
    return up_._shot(std::move(page), std::move(label));
  }
  boost::asio::awaitable<void> dom_snapshot(cdp::Page page, std::string step, std::vector<std::string> focus = {}) {
    return up_._dom_snapshot(std::move(page), std::move(step), std::move(focus));
  }
  boost::asio::awaitable<void> nuke_joyride(cdp::Page page) { return up_._nuke_joyride(std::move(page)); }
  boost::asio::awaitable<void> dismiss_draft_popup(cdp::Page page) {
    return up_._dismiss_draft_popup(std::move(page));
  }
  // Plays the select-all chord of another system.
  void set_select_all_chord(std::string chord) { up_.select_all_chord = std::move(chord); }
  boost::asio::awaitable<void> fill_caption(cdp::Page page, std::string caption) {
    return up_._fill_caption(std::move(page), std::move(caption));
  }
  boost::asio::awaitable<void> attach_product(cdp::Page page, std::string product_id) {
    return up_._attach_product(std::move(page), std::move(product_id));
  }
  boost::asio::awaitable<void> select_music(cdp::Page page, std::string name) {
    return up_._select_music(std::move(page), std::move(name));
  }
  boost::asio::awaitable<uploader::PublishResult> post(cdp::Page page) { return up_._post(std::move(page)); }
  boost::asio::awaitable<uploader::OpenDialog> classify_open_dialog(cdp::Page page) {
    return up_._classify_open_dialog(std::move(page));
  }

  // Rehearsal mode alone, without running a rehearsal, and the two publishing clicks it must refuse.
  void set_rehearsal(bool on) { up_.rehearsal_ = on; }
  boost::asio::awaitable<uploader::PublishResult> save_draft(cdp::Page page) {
    return up_._save_draft(std::move(page));
  }

 private:
  uploader::StudioUploader& up_;
};

}  // namespace zentrel::testing
