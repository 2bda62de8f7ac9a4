/*
 * Answers the dashboard's listing of held accounts and its requests to lift holds. Both handlers
 * open the holds on the posting ledger's database for each request, so nothing is cached here
 * between a lift and the next listing. A lift passes its schema before the database is touched.
 */
#include "web/hold_routes.h"

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "net/errors.h"
#include "net/validation.h"

namespace zentrel::web {

namespace asio = boost::asio;
using net::FieldType;
using net::Request;
using net::Response;
using Json = nlohmann::ordered_json;

namespace {

const log::UnitLogger logger{"web.holds"};

// More than every account of a large operator, so one request never asks for more.
constexpr std::size_t MOST_LIFTED_AT_ONCE = 5000;

asio::awaitable<Response> get_holds(const Request&, const std::shared_ptr<batch_store::PostingLedger>& ledger) {
  batch_store::AccountHolds holds(ledger->database());
  co_return Response::json(holds_json(holds));
}

const net::Schema& lift_schema() {
  static const net::Schema s{
      net::Field::required_field("container_codes", FieldType::Array).of(FieldType::Integer).at_most_long(MOST_LIFTED_AT_ONCE),
  };
  return s;
}

asio::awaitable<Response> post_lift(const Request& req, const std::shared_ptr<batch_store::PostingLedger>& ledger) {
  // Validation refuses a list that is missing, too long or holds something other than integers, so
  // the conversion below meets integers only.
  const Json body = net::validate_body(req, lift_schema());
  const std::vector<int64_t> codes = body["container_codes"].get<std::vector<int64_t>>();
  const std::vector<int64_t> lifted = batch_store::AccountHolds(ledger->database()).lift(codes);
  // Logs what the store reports as lifted, not what was asked for.
  for (int64_t code : lifted) logger()->info("account {}: hold lifted on the dashboard", code);
  Json out = Json::object();
  out["lifted"] = lifted;
  co_return Response::json(out);
}

}  // namespace

Json holds_json(batch_store::AccountHolds& holds) {
  Json list = Json::array();
  for (const auto& h : holds.all())
    list.push_back({{"container_code", h.container_code},
                    {"account_name", h.account_name},
                    {"category", h.category},
                    {"error", h.error},
                    {"held_at", h.held_at},
                    {"batch_id", h.batch_id}});
  Json out = Json::object();
  out["holds"] = std::move(list);
  return out;
}

void register_hold_routes(net::Router& router, const AppContext& context) {
  // Each route's lambda holds its own reference to the ledger. The handlers take it by reference,
  // so the lambda must outlive the answer being made.
  auto ledger = context.ledger;
  router.get("/api/holds", [ledger](const Request& r) { return get_holds(r, ledger); });
  router.post("/api/holds/lift", [ledger](const Request& r) { return post_lift(r, ledger); });
}

}  // namespace zentrel::web
