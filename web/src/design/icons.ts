// The outline icon set: 24x24 stroke paths, drawn for the launcher.
export const ICONS: Record<string, string> = {
  "arrow-left": "M15 5l-7 7 7 7",
  "arrow-right": "M9 5l7 7-7 7",
  "magnifying-glass": "M10.5 4a6.5 6.5 0 1 1 0 13 6.5 6.5 0 0 1 0-13zM15.5 15.5L20 20",
  bell: "M6 16V11a6 6 0 0 1 12 0v5l1.5 2h-15zM10 20.5a2 2 0 0 0 4 0",
  lifebuoy:
    "M12 3a9 9 0 1 1 0 18 9 9 0 0 1 0-18zM12 8a4 4 0 1 1 0 8 4 4 0 0 1 0-8zM5.6 5.6l3.6 3.6M14.8 14.8l3.6 3.6M18.4 5.6l-3.6 3.6M9.2 14.8l-3.6 3.6",
  "bug-ant":
    "M9 7a3 3 0 0 1 6 0M7.5 10h9v4a4.5 4.5 0 0 1-9 0zM12 10v8.5M4 9l3.5 2M20 9l-3.5 2M4 14h3.5M20 14h-3.5M4.5 19l3.5-2M19.5 19l-3.5-2",
  minus: "M5 12h14",
  square: "M6 6h12v12H6z",
  "x-mark": "M6 6l12 12M18 6L6 18",
  "squares-2x2": "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
  "shopping-bag": "M5 8h14l-1 12H6zM9 8V6a3 3 0 0 1 6 0v2",
  "building-storefront":
    "M3 9l2-5h14l2 5M3 9h18M3 9a3 3 0 0 0 6 0 3 3 0 0 0 6 0 3 3 0 0 0 6 0M5 12v8h14v-8M10 20v-5h4v5",
  "chat-bubble": "M4 5h16v11H9l-5 4z",
  users:
    "M9 11a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7zM2.5 20a6.5 6.5 0 0 1 13 0M16 4.5a3.5 3.5 0 0 1 0 6.5M18 14a6 6 0 0 1 3.5 6",
  "arrow-down-tray": "M12 4v11M7.5 10.5L12 15l4.5-4.5M4 17v3h16v-3",
  "exclamation-triangle": "M12 4l9 16H3zM12 10v4M12 17v.5",
  "arrow-path": "M4 12a8 8 0 0 1 14-5.3L20 9M20 4v5h-5M20 12a8 8 0 0 1-14 5.3L4 15M4 20v-5h5",
  "lock-closed": "M6 11h12v9H6zM8.5 11V8a3.5 3.5 0 0 1 7 0v3",
  check: "M5 12.5l4.5 4.5L19 7.5",
  user: "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4.5 20a7.5 7.5 0 0 1 15 0",
  cog: "M12 9a3 3 0 1 1 0 6 3 3 0 0 1 0-6zM12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8",
  gift: "M4 9h16v4H4zM6 13h12v7H6zM12 9v11M12 9c-2-4-6-4-6-1.5S9 9 12 9c3 0 6 0 6-1.5S14 5 12 9",
  "arrow-right-on-rectangle": "M10 4H5v16h5M14 8l4 4-4 4M18 12H9",
  "arrows-right-left": "M4 8h14l-3-3M20 16H6l3 3",
  "chevron-down": "M6 9l6 6 6-6",
  "chevron-up": "M6 15l6-6 6 6",
  plus: "M12 5v14M5 12h14",
  wallet: "M4 7h15v12H4zM4 7l11-3v3M15 12.5h4",
  "cloud-arrow-up": "M7 18a4.5 4.5 0 0 1-.5-9A6 6 0 0 1 18 9.5a4 4 0 0 1-1 8.5M12 12v7M9.5 14.5L12 12l2.5 2.5",
  cloud: "M7 18a4.5 4.5 0 0 1-.5-9A6 6 0 0 1 18 9.5a4 4 0 0 1-1 8.5z",
  signal: "M4 20v-3M9 20v-7M14 20v-11M19 20V5",
  "signal-slash": "M4 20v-3M9 20v-7M14 20v-5M19 20v-3M3 3l18 18",
};
