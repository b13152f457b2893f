export default {
  title: 'Brimholt2',
  subtitle: 'Oyun başlatıcısı',
  nav: { register: 'Kayıt ol', support: 'Destek', forum: 'Forum', home: 'Ana sayfa', shop: 'Mağaza' },
  news: { title: 'Haberler', loading: 'Haberler yükleniyor...', error: 'Haberler yüklenemedi.', readMore: 'Devamını oku', tag: 'Haberler' },
  status: {
    waiting: 'Bekleniyor...', checking: 'Dosyalar denetleniyor...', downloading: 'İndiriliyor: {{file}}',
    complete: 'Tüm dosyalar güncel!', error: 'Hata: {{message}}', waiting_for_game: 'Oyunun kapanması bekleniyor...',
    verified: 'Tüm dosyalar doğrulandı', launcherUpdate: 'Başlatıcı v{{version}} sürümüne güncelleniyor...',
  },
  buttons: {
    play: 'OYUNU BAŞLAT', retry: 'TEKRAR DENE', updating: 'GÜNCELLENİYOR...', settings: 'Ayarlar', repair: 'Onar',
    discord: 'Discord', website: 'Web sitesi', minimize: 'Simge durumuna küçült', close: 'Kapat',
  },
  tooltip: { multiClient: '2 istemci açmak için CTRL tuşunu basılı tutup tıklayın' },
  config: {
    title: 'Oyun ayarları', resolution: 'Çözünürlük', windowMode: 'Pencere modu', windowed: 'Pencereli', fullscreen: 'Tam ekran',
    brightness: 'Parlaklık', shadows: 'Gölgeler', shadowNone: 'Yok', shadowGround: 'Yalnızca zemin', shadowAll: 'Tümü',
    effects: 'Efektler', effectsLow: 'Düşük', effectsMedium: 'Orta', effectsHigh: 'Yüksek', musicVolume: 'Müzik sesi',
    soundVolume: 'Efekt sesi', language: 'Dil', save: 'Kaydet', cancel: 'İptal', loading: 'Ayarlar yükleniyor...',
    hint: 'Değişiklikler oyunun bir sonraki açılışında geçerli olur.', gameRunning: 'Ayarları değiştirmeden önce oyunu kapatın.',
    saveError: 'Ayarlar kaydedilemedi.', loadError: 'Ayarlar yüklenemedi.',
  },
  language: {
    cz: 'Çekçe', de: 'Almanca', en: 'İngilizce', es: 'İspanyolca', fr: 'Fransızca', gr: 'Yunanca',
    hu: 'Macarca', it: 'İtalyanca', pl: 'Lehçe', pt: 'Portekizce', ro: 'Rumence', tr: 'Türkçe',
  },
  state: { updating: 'Güncelleniyor', checking: 'Denetleniyor', ready: 'Hazır', error: 'Hata', waiting: 'Bekleniyor' },
};
