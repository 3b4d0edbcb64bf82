// Browser checks of the friends page against the demo's scripted friends,
// chat and lobby commands, with real-time events pushed through the fake
// IPC: a message arriving twice, the playing states, a presence older than
// the list, inviting without a lobby, joining a game that is not installed,
// paging a chat of exactly one page, the news share picker's friends, a
// failed friends step at sign-in, the day headings and scrolling of a chat,
// the share menu and the cards' buttons, the right-click menu and new groups.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  friends: ${name}`);

try {
  const { page, pageErrors, calls } = await openCheckedPage(browser, { width: 1360, height: 880 });
  const byTest = (id) => page.getByTestId(id);
  const text = async (id) => (await byTest(id).textContent()).trim();
  const go = (path) =>
    page.evaluate((p) => {
      history.pushState(history.state, "", p);
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    }, path);
  const push = (type, data) =>
    page.evaluate(([t, d]) => window.__pqFake.emit("ws-event", { type: t, data: d }), [type, data]);
  const warnings = [];
  page.on("console", (m) => {
    if (m.type() === "warning") warnings.push(m.text());
  });

  step("a failed friends fetch at sign-in is logged; the next connection fetches the list again");
  await page.goto(`${url}/`);
  await page.evaluate(() => (window.__pqDemo.social.failing.get_friends = "API error 503: Service Unavailable"));
  await byTest("sign-in").click();
  await byTest("side-rail").waitFor();
  await page.waitForFunction(() => window.__pqFake.callsOf("get_friends").length >= 1);
  await page.waitForTimeout(200);
  assert.ok(
    warnings.some((w) => w.startsWith("Friends bootstrap skipped:")),
    warnings.join("\n"),
  );
  // The rest of the friends step ran: the requests and the lobby came.
  assert.ok((await calls("get_friend_requests")).length >= 1);
  assert.ok((await calls("get_my_lobby")).length >= 1);
  const fetched = (await calls("get_friends")).length;
  await page.evaluate(() => {
    delete window.__pqDemo.social.failing.get_friends;
    window.__pqFake.emit("ws-status", { connected: false });
    window.__pqFake.emit("ws-status", { connected: true });
  });
  await page.waitForFunction((n) => window.__pqFake.callsOf("get_friends").length === n + 1, fetched);

  step("the news share picker lists the fetched friends");
  await go("/store/game/g-ember/news");
  await byTest("news-card").first().click();
  await byTest("news-body").waitFor();
  await byTest("news-share").click();
  await byTest("share-friend-u-mira").waitFor();
  assert.equal(await byTest("share-picker-empty").count(), 0);
  const picked = await byTest("share-picker").locator("[data-testid^=share-friend-]").count();
  assert.equal(picked, 4);
  // No conversation with tomas yet: it is opened first.
  await byTest("share-friend-u-tomas").click();
  await byTest("share-picker").waitFor({ state: "detached" });
  assert.deepEqual((await calls("create_conversation")).at(-1), {
    body: { friend_id: "u-tomas", name: null, member_ids: null },
  });
  const shared = (await calls("send_message")).at(-1);
  assert.match(shared.conversationId, /^c-\d+$/);
  assert.equal(shared.body.message_type, "NEWS_LINK");
  assert.equal(shared.body.metadata.news_id, "g-ember-n0");
  await page.keyboard.press("Escape");
  await byTest("news-dialog").waitFor({ state: "detached" });

  step("in the own lobby's game: in-game; another game: playing-other; both under Playing now");
  await go("/friends");
  await byTest("friends-page").waitFor();
  const playing = byTest("friends-section-playing");
  await playing.getByTestId("friend-u-mira").filter({ hasText: "Playing Ember Cartographer" }).waitFor();
  // The other game is not owned: its title comes from the store summary.
  await playing.getByTestId("friend-u-tomas").filter({ hasText: "Playing Quiet Orbit" }).waitFor();
  const states = await page
    .locator("[data-testid^=friend-u-]")
    .evaluateAll((els) => Object.fromEntries(els.map((e) => [e.dataset.testid.slice(7), e.dataset.status])));
  assert.deepEqual(states, {
    "u-mira": "in-game",
    "u-tomas": "playing-other",
    "u-lune": "online",
    "u-oskar": "offline",
  });
  await byTest("friends-section-offline").getByTestId("friend-u-oskar").waitFor();
  assert.equal(await text("friends-online"), "3 online");

  step("the inbox filters its entries: all, people, offers and system");
  await push("asset_sold", { listing_id: "l-sold-1", asset_type: "game", payout: 1200 });
  await byTest("inbox-entry").filter({ hasText: "Your game sold" }).waitFor();
  const entries = () => byTest("inbox-entry").allTextContents();
  await byTest("inbox-filter-offers").filter({ hasText: "Offers" }).click();
  assert.ok((await entries()).length >= 1 && (await entries()).every((e) => /Sale/.test(e)));
  await byTest("inbox-filter-system").filter({ hasText: "System" }).click();
  assert.ok((await entries()).every((e) => /Download/.test(e)));
  await byTest("inbox-filter-people").filter({ hasText: "People" }).click();
  assert.ok((await entries()).every((e) => !/Sale/.test(e)));
  await byTest("inbox-filter-all").filter({ hasText: "All" }).click();
  await byTest("inbox-entry").filter({ hasText: "Your game sold" }).waitFor();

  step("a presence counts after the list and is dropped when older than the next list fetch");
  await push("presence", { userId: "u-oskar", status: "online", game_id: "g-brass" });
  await playing.getByTestId("friend-u-oskar").filter({ hasText: "Playing Brass Lantern" }).waitFor();
  // The list is fetched again (an accepted request) and still says offline.
  await push("friend_accepted", { user: { pseudo: "zed" } });
  await byTest("friends-section-offline").getByTestId("friend-u-oskar").waitFor();
  await push("presence", { userId: "u-nobody", status: "online" });
  assert.equal(await page.locator("[data-testid=friend-u-nobody]").count(), 0);

  step("a message arriving twice (live and in the load) is shown once");
  await byTest("friend-u-mira").click();
  await byTest("chat-messages").locator("[data-message-id=m-mira-2]").waitFor();
  const live = {
    id: "m-live-1",
    content: "Lobby is up",
    message_type: null,
    metadata: null,
    status: "delivered",
    sent_at: new Date().toISOString(),
    sender: { id: "u-mira", pseudo: "mira", logto_id: null, avatar_url: null },
  };
  await page.evaluate((m) => window.__pqDemo.social.messages["c-mira"].push(m), live);
  await push("new_message", { conversationId: "c-mira", message: live });
  await push("new_message", { conversationId: "c-mira", message: live });
  await byTest("chat-messages").locator("[data-message-id=m-live-1]").waitFor();
  // Opening the chat again loads the same message from the server.
  await byTest("friend-u-lune").click();
  await byTest("friend-u-mira").click();
  await byTest("chat-messages").locator("[data-message-id=m-mira-1]").waitFor();
  assert.equal(await byTest("chat-messages").locator("[data-message-id=m-live-1]").count(), 1);
  assert.equal(await byTest("chat-messages").locator("li.mine").count(), 1);

  step("a text is sent and shown as the user's own");
  await byTest("chat-input").fill("  On my way  ");
  await byTest("chat-input").press("Enter");
  await byTest("chat-messages").locator("li.mine", { hasText: "On my way" }).waitFor();
  assert.deepEqual((await calls("send_message")).at(-1), {
    conversationId: "c-mira",
    body: { content: "On my way", message_type: null, metadata: null },
  });

  step("inviting without an own lobby says so and sends nothing");
  await page.evaluate(() => (window.__pqDemo.social.myLobby = null));
  const invitesBefore = (await calls("invite_to_lobby")).length;
  const sentBefore = (await calls("send_message")).length;
  await byTest("friend-invite").click();
  await byTest("friends-notice").filter({ hasText: "Start the game and open a lobby to invite." }).waitFor();
  assert.equal((await calls("invite_to_lobby")).length, invitesBefore);
  assert.equal((await calls("send_message")).length, sentBefore);

  step("joining a friend whose game is not installed opens its store page");
  await byTest("friend-u-tomas").click();
  await byTest("friend-join").click();
  await page.waitForURL(/\/store\/game\/g-3$/);
  assert.equal((await calls("launch_owned_game")).length, 0);
  await go("/friends");
  await byTest("friend-u-mira").click();
  await byTest("friend-join").click();
  await page.waitForFunction(() => window.__pqFake.callsOf("launch_owned_game").length === 1);
  assert.deepEqual((await calls("launch_owned_game"))[0], { gameId: "g-ember", extraArgs: null, joinCode: "EMBER-42" });

  step("a chat of exactly 30 messages pages until an empty page ends the history");
  await byTest("friend-u-lune").click();
  await byTest("chat-messages").locator("[data-message-id=m-lune-30]").waitFor();
  assert.equal(await byTest("chat-messages").locator("[data-testid=chat-message]").count(), 30);
  await byTest("chat-older").click();
  await byTest("chat-older").waitFor({ state: "detached" });
  const pages = (await calls("get_conversation_messages")).filter((p) => p.conversationId === "c-lune");
  assert.equal(pages.at(-1).before, "2026-12-18T13:00:00.000Z");
  assert.equal(pages.at(-1).limit, 30);
  assert.equal(await byTest("chat-messages").locator("[data-testid=chat-message]").count(), 30);

  step("the chat groups its messages by day, and scrolling to the top loads the page before");
  await byTest("friend-u-mira").click();
  await byTest("chat-messages").locator("[data-message-id=m-mira-1]").waitFor();
  const headings = await byTest("chat-day").allTextContents();
  assert.ok(headings.length >= 2, headings.join(","));
  assert.equal(headings.at(-1).trim(), "Today");
  const olderAsked = async () => (await calls("get_conversation_messages")).filter((p) => p.before !== null).length;
  await byTest("friend-u-lune").click();
  await byTest("chat-messages").locator("[data-message-id=m-lune-30]").waitFor();
  // The latest page is back: more may exist.
  await byTest("chat-older").waitFor();
  await page.waitForTimeout(100);
  const asked = await olderAsked();
  await byTest("chat-messages").evaluate((el) => {
    el.scrollTop = 0;
    el.dispatchEvent(new Event("scroll"));
  });
  await page.waitForFunction(
    (n) => window.__pqFake.callsOf("get_conversation_messages").filter((p) => p.before !== null).length > n,
    asked,
  );

  step("the share menu sends a popular game as a card with its store buttons");
  await byTest("friend-u-mira").click();
  await byTest("chat-attach").click();
  await byTest("attach-game").click();
  await byTest("chat-share-picker").waitFor();
  const browse = (await calls("browse_store")).at(-1);
  assert.equal(browse.page, 1);
  assert.equal(browse.limit, 15);
  assert.equal(browse.filters.sort_by, "popularity");
  await byTest("chat-share-picker")
    .locator("[data-testid^=chat-share-]:not([data-testid=chat-share-search])")
    .first()
    .click();
  await byTest("chat-share-picker").waitFor({ state: "detached" });
  const card = (await calls("send_message")).at(-1);
  assert.equal(card.conversationId, "c-mira");
  assert.equal(card.body.message_type, "GAME_LINK");
  assert.match(card.body.content, /^Check out .+!$/);
  await byTest("card-GAME_LINK").last().getByText("View in store").waitFor();
  // The card shows the game's picture and store price, as the service fills them in.
  const sentCard = byTest("card-GAME_LINK").last().getByTestId("card-face");
  await sentCard.locator("img").waitFor();
  assert.match(await sentCard.getByTestId("card-price").textContent(), /\$\d+\.\d\d|Free/);
  await byTest("chat-attach").click();
  await byTest("attach-offer").click();
  await byTest("chat-share-picker")
    .getByText(/\d+ available/)
    .first()
    .click();
  await byTest("chat-share-picker").waitFor({ state: "detached" });
  assert.equal((await calls("send_message")).at(-1).body.message_type, "MARKETPLACE_OFFER");
  await byTest("card-view-offer").last().waitFor();

  step("a news card opens the news dialog; a save card answers through the cloud saves");
  await page.evaluate(() => {
    const m = window.__pqDemo.social.messages["c-mira"];
    const last = m.at(-1);
    m.push({
      ...last,
      id: "m-news-1",
      content: "Check out this news: Patch day",
      message_type: "NEWS_LINK",
      sender: { id: "u-mira", pseudo: "mira", logto_id: null, avatar_url: null },
      metadata: { ...last.metadata, listing_id: null, game_id: null, news_id: "g-ember-n0" },
    });
  });
  // A save mira sent, waiting for an answer, and one the user sent that expired.
  await page.evaluate(() => {
    const m = window.__pqDemo.social.messages["c-mira"];
    const last = m.at(-1);
    const card = { ...last.metadata, listing_id: null, game_id: null, share_title: "Half-Life" };
    m.push(
      {
        ...last,
        id: "m-share-in",
        content: "Sent you a save of Half-Life",
        message_type: "SAVE_SHARE",
        sender: { id: "u-mira", pseudo: "mira", logto_id: null, avatar_url: null },
        metadata: { ...card, share_id: "share-in-1", share_status: "pending" },
      },
      {
        ...last,
        id: "m-share-out",
        content: "Sent you a save of Half-Life",
        message_type: "SAVE_SHARE",
        metadata: { ...card, share_id: "share-out-9", share_status: "expired" },
      },
    );
  });
  await byTest("friend-u-lune").click();
  await byTest("friend-u-mira").click();
  const shareIn = byTest("chat-messages").locator("[data-message-id=m-share-in]");
  await shareIn.getByText("Waiting for you").waitFor();
  await byTest("chat-messages").locator("[data-message-id=m-share-out]").getByText("Expired").waitFor();
  await shareIn.getByTestId("card-share-accept").click();
  await shareIn.getByText("Accepted — your previous save was kept").waitFor();
  assert.deepEqual((await calls("accept_save_share")).at(-1), { shareId: "share-in-1" });
  assert.equal(await shareIn.getByTestId("card-share-accept").count(), 0);
  await byTest("card-read-news").click();
  await byTest("news-dialog").waitFor();
  await page.keyboard.press("Escape");
  await byTest("news-dialog").waitFor({ state: "detached" });

  step("the right-click menu opens the profile, switches the favourite and closes on Escape");
  await byTest("friend-u-lune").click({ button: "right" });
  await byTest("friend-menu").waitFor();
  assert.equal(await byTest("friend-menu-buy").count(), 0);
  await byTest("friend-menu-favorite").click();
  await byTest("friend-menu").waitFor({ state: "detached" });
  await byTest("friends-section-favorites").getByTestId("friend-u-lune").waitFor();
  await byTest("friend-u-mira").click({ button: "right", position: { x: 5, y: 5 } });
  await byTest("friend-menu-buy").filter({ hasText: "Buy Ember Cartographer" }).waitFor();
  const box = await byTest("friend-menu").boundingBox();
  assert.ok(box.y + 280 + 8 <= 880 && box.x + 220 + 8 <= 1360);
  await page.keyboard.press("Escape");
  await byTest("friend-menu").waitFor({ state: "detached" });
  await byTest("friend-u-mira").click({ button: "right" });
  await byTest("friend-menu-profile").click();
  await byTest("friend-profile").waitFor();

  step("a new group is created with its name and members; a refused one stays on this device");
  await byTest("group-new").click();
  await byTest("group-dialog").waitFor();
  assert.equal(await byTest("group-create").isDisabled(), true);
  await byTest("group-name").fill("Raid night");
  await byTest("group-member-u-mira").check();
  await byTest("group-member-u-lune").check();
  await byTest("group-create").click();
  await byTest("group-dialog").waitFor({ state: "detached" });
  assert.deepEqual((await calls("create_conversation")).at(-1), {
    body: { friend_id: null, name: "Raid night", member_ids: ["u-mira", "u-lune"] },
  });
  await byTest("friends-section-groups").getByText("Raid night").waitFor();
  await page.evaluate(
    () => (window.__pqDemo.social.failing.create_conversation = "API error 503: Service Unavailable"),
  );
  await byTest("group-new").click();
  await byTest("group-name").fill("Offline crew");
  await byTest("group-member-u-oskar").check();
  await byTest("group-create").click();
  await page.locator("[data-testid^=group-group-]", { hasText: "Offline crew" }).waitFor();
  await byTest("chat-messages").waitFor();
  await page.evaluate(() => delete window.__pqDemo.social.failing.create_conversation);
  await byTest("group-new").click();
  await byTest("group-dialog").waitFor();
  await page.keyboard.press("Escape");
  await byTest("group-dialog").waitFor({ state: "detached" });

  assert.deepEqual(pageErrors, []);
  console.log("  friends: passed");
} finally {
  await close();
  server.close();
}
