export default {
  title: 'Brimholt2',
  subtitle: 'Játékindító',
  nav: { register: 'Regisztráció', support: 'Támogatás', forum: 'Fórum', home: 'Kezdőlap', shop: 'Bolt' },
  news: { title: 'Hírek', loading: 'Hírek betöltése...', error: 'A hírek nem tölthetők be.', readMore: 'Tovább', tag: 'Hírek' },
  status: {
    waiting: 'Várakozás...', checking: 'Fájlok ellenőrzése...', downloading: 'Letöltés: {{file}}',
    complete: 'Minden fájl naprakész!', error: 'Hiba: {{message}}', waiting_for_game: 'Várakozás a játék bezárására...',
    verified: 'Minden fájl ellenőrizve', launcherUpdate: 'Az indító frissítése a v{{version}} verzióra...',
  },
  buttons: {
    play: 'JÁTÉK INDÍTÁSA', retry: 'ÚJRA', updating: 'FRISSÍTÉS...', settings: 'Beállítások', repair: 'Javítás',
    discord: 'Discord', website: 'Weboldal', minimize: 'Kis méret', close: 'Bezárás',
  },
  tooltip: { multiClient: 'Tartsd lenyomva a CTRL-t + kattints 2 kliens megnyitásához' },
  config: {
    title: 'Játékbeállítások', resolution: 'Felbontás', windowMode: 'Ablakmód', windowed: 'Ablakban', fullscreen: 'Teljes képernyő',
    brightness: 'Fényerő', shadows: 'Árnyékok', shadowNone: 'Nincs', shadowGround: 'Csak a talaj', shadowAll: 'Mind',
    effects: 'Effektek', effectsLow: 'Alacsony', effectsMedium: 'Közepes', effectsHigh: 'Magas', musicVolume: 'Zene hangereje',
    soundVolume: 'Hangeffektek hangereje', language: 'Nyelv', save: 'Mentés', cancel: 'Mégse', loading: 'Beállítások betöltése...',
    hint: 'A módosítások a játék következő indításakor lépnek életbe.', gameRunning: 'A beállítások módosítása előtt zárd be a játékot.',
    saveError: 'A beállítások nem menthetők.', loadError: 'A beállítások nem tölthetők be.',
  },
  language: {
    cz: 'Cseh', de: 'Német', en: 'Angol', es: 'Spanyol', fr: 'Francia', gr: 'Görög',
    hu: 'Magyar', it: 'Olasz', pl: 'Lengyel', pt: 'Portugál', ro: 'Román', tr: 'Török',
  },
  state: { updating: 'Frissítés', checking: 'Ellenőrzés', ready: 'Kész', error: 'Hiba', waiting: 'Várakozás' },
};
